#include "callhub/identity/mwi_subscription.h"

#include <algorithm>

#include "callhub/identity/handset.h"
#include "callhub/identity/pbx_types.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"

mwi_subscription mwi_subscriptions[identity_count];

namespace {

const str c_message_summary = "message-summary";
const str c_summary_type = "application/simple-message-summary";

// "Voice-Message: 2/8 (0/2)" gives 2: the text between the first and the second colon, blanks removed.
str field_value(const str& line) {
    return line.get_field(1, ':').replace(" ", str::null).replace("\t", str::null);
}

} // namespace

void mwi_subscription::init() {
    for (int i = 0; i < identity_count; ++i) {
        mwi_subscription& entry = mwi_subscriptions[i];
        entry.index = i;
        entry.voice_messages = 0;
        entry.message_waiting = false;
        entry.message_account.clear();
    }
}

void mwi_subscription::setting_changed() {
    set_next_registration(retry_registration);
    const int i = index;
    if (user_active[i] && !user_name[i].empty() && !user_host[i].empty() && !user_mailbox[i].empty()) {
        build_subscribe();
        identity_send(subscribe);
        return;
    }
    set_registered_until(0);
}

void mwi_subscription::build_subscribe() {
    const int i = index;
    set_mwi(false);
    set_voicemails(0);
    message_account.clear();

    begin_identity_request(subscribe, m_subscribe, i, line);
    subscribe.request_uri = sip_uri(sip_uri::c_sip, user_name[i], user_host[i], str::null);
    subscribe.set_other_header("Supported", str::null, "outbound, gruu");
    subscribe.set_other_header(c_event, "o", c_message_summary);
    subscribe.set_other_header("Accept", str::null, c_summary_type);
    end_identity_request(subscribe, i);
}

// A refresh carries the Contact of the identity as it is now: its line changes with every REGISTER build.
void mwi_subscription::renew_mwi_registration(int index) {
    if (!is_identity(index)) return;
    mwi_subscription& entry = mwi_subscriptions[index];
    if (!entry.is_active()) {
        entry.setting_changed();
        return;
    }
    entry.set_next_registration(retry_registration);
    entry.subscribe.from.tag = utils::generate_randpat(identity_tag_length);
    ++entry.subscribe.cseq;
    entry.subscribe.expires = entry.next_expires;
    registrations[index].set_contact(entry.subscribe);
    entry.subscribe.completed = false;
    identity_send(entry.subscribe);
}

void mwi_subscription::set_next_registration(int period_s) {
    const int period = std::max(period_s, 1);
    next_expires = str(2 * period);
    renewal_timer.callback(rtimestamp::s2ticks(period), callback_argument(renew_mwi_registration, index));
}

void mwi_subscription::set_registered_until(int seconds) {
    if (seconds < 1)
        expiry_timer.clear();
    else
        expiry_timer.callback(rtimestamp::s2ticks(seconds),
                              callback_argument(registered_until_expired, index));
}

void mwi_subscription::registered_until_expired(int index) {
    if (is_identity(index)) mwi_subscriptions[index].set_registered_until(0);
}

bool mwi_subscription::handle_response(const sip_message& response) {
    if (response.call_id != subscribe.call_id || subscribe.call_id.empty()) return false;
    if (response.cseq != subscribe.cseq || !response.cseq_method.icmp(m_subscribe)) return true;

    const int status = response.status;
    if (status >= 200) subscribe.completed = true;
    subscribe.retransmit_timer.clear();
    if (status < 200) return true;
    if (status >= 400 && status <= 499) {
        unsigned scratch = 0;
        if (registrations[index].handle_challenge(subscribe, response, challenge, scratch)) return true;
    }
    if (status >= 300) {
        log_line(LOG_SIP_REG, 5, "MWI subscription on identity %d failed. Retry in %d seconds", index + 1,
                 retry_registration);
        set_next_registration(retry_registration);
        set_registered_until(0);
        return true;
    }
    subscribe.challenge_count = 0;
    const int granted = binding_expires(response, line);
    if (granted > 0) {
        set_next_registration(granted / 2);
        set_registered_until(granted);
    } else {
        set_next_registration(retry_registration);
    }
    return true;
}

// RFC 3842, 5.2. Names in any case; "yes" too.
void mwi_subscription::set_body(const str& body) {
    str rest = body;
    while (!rest.empty()) {
        const str text = rest.get_first_line();
        const int colon = text.find(':');
        if (colon < 0) continue;
        const str name = text.leftstr(colon).strip(" \t");
        if (name.icmp("Messages-Waiting"))
            set_mwi(field_value(text).icmp("yes"));
        else if (name.icmp("Message-Account"))
            message_account = text.substr(colon + 1).strip(" \t");
        else if (name.icmp("Voice-Message"))
            set_voicemails(field_value(text).value());
        else if (name.icmp("Missed-Calls-Message"))
            set_missed_calls(field_value(text).value());
    }
}

// A change is announced to the identity's handset, which then reads the new values.
namespace {

void notify_handsets(int identity) {
    if (notices_to_handsets.identity_changed) notices_to_handsets.identity_changed(identity);
}

} // namespace

void mwi_subscription::set_mwi(bool waiting) {
    if (waiting != message_waiting) notify_handsets(index);
    message_waiting = waiting;
}

void mwi_subscription::set_voicemails(int count) {
    if (count != voice_messages) notify_handsets(index);
    voice_messages = count;
}

void mwi_subscription::set_missed_calls(int count) {
    if (!is_identity(index) || user_pbxtype[index] != pbxtype_telepo) return;
    const int slot = find_hs_by_ipui(user_ipui[index]);
    if (slot >= 0) reg_handsets[slot].set_missed_calls(count);
}
