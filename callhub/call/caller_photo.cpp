// The caller's photo from the INVITE's Call-Info: the handset rings once it has come or after 3 s, with the
// picture when it is a JPEG that decodes. The caller chooses the URL, so its server is nobody we trust: the
// fetch never answers a challenge with our credentials. A late answer applies only to the call that asked for
// it, known by its index and its call number, and only while it rings.
#include "callhub/call/call.h"
#include "callhub/dect/call_messages.h"
#include "callhub/dect/photo.h"
#include "callhub/directory/vcard.h"
#include "callhub/shell/download/webclient.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/text/header_values.h"

namespace {

constexpr int photo_wait_ms = 3000;
constexpr int max_call_info_elements = 16;

// "icon=URL" as a list of name=value elements, or RFC 3261's "<URL>;purpose=icon".
str caller_photo_url(const sip_message& invite) {
    const str info = invite.get_other_header("Call-Info", str::null);
    if (info.empty()) return str();
    const str named = get_list_element(info, "icon", ',');
    if (!named.empty()) return named;
    for (int i = 0; i < max_call_info_elements; ++i) {
        const str element = get_list_element(info, i, ',');
        if (element.empty()) break;
        const int close = element.find('>');
        if (!element.starts_with("<") || close < 0) continue;
        if (get_list_element(element.substr(close + 1), "purpose", ';').icmp("icon"))
            return element.substr(1, close - 1).strip(" \t");
    }
    return str();
}

bool rings(const call& c) {
    return c.state() == call::state_ringing || c.state() == call::state_incoming_wait_port;
}

} // namespace

bool call::fetch_caller_photo(const sip_message& invite) {
    const str url = caller_photo_url(invite);
    if (url.empty()) return false;
    const str id = str::sprintf("%d %d", index, call_number);
    if (!webclient::request(id, url, on_photo, webclient::never_answer, max_photo_file_bytes)) return false;
    log_line(LOG_SIP_CALL, 6, "CALL:%d waiting for the caller's photo", index);
    photo_timer.callback(rtimestamp::ms2ticks(photo_wait_ms),
                         callback_argument(start_ringing_timeout, index));
    return true;
}

void call::on_photo(const str& id, const str&, const str&, int, const str& body, const str& content_type) {
    const int at = id.get_field(0, ' ').value();
    if (!is_call_index(at)) return;
    call& c = calls[at];
    if (c.ringing_started || !rings(c) || c.call_number != id.get_field(1, ' ').value()) return;
    c.photo_timer.clear();
    c.ringing_started = true;
    str picture;
    if (content_type.get_field(0, ";").strip(" \t") == c_jpeg_type) picture = decompress_jpeg(body);
    c.ring_after_photo(picture);
}

void call::start_ringing_timeout(int at) {
    if (!is_call_index(at)) return;
    call& c = calls[at];
    if (c.ringing_started || !rings(c)) return;
    c.ringing_started = true;
    log_line(LOG_SIP_CALL, 5, "CALL:%d no caller's photo in time", at);
    c.ring_after_photo(str());
}

void call::ring_after_photo(const str& picture) {
    start_ring(pd.channel(), remote_display, get_remote_number(), false, picture);
    set_cleanup_timer_s(ring_duration);
}
