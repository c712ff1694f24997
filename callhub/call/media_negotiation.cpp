// SDP offer and answer (RFC 3264) for one audio stream: the codec choice, the payload types, the SRTP keys of
// the crypto attribute (RFC 4568) and the RTP set-up that hands the result to voxpipe.
#include <array>
#include <optional>
#include <utility>

#include "callhub/call/call.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"
#include "runtime/text/framing.h"
#include "runtime/text/header_values.h"
#include "runtime/text/lists.h"

namespace {

struct codec_entry {
    std::string_view name; // as an rtpmap encoding names it, lower case
    int payload_type;      // the static one; telephone-event has none
};

// Indexed by codec number. Payload type 10 stands for 8 kHz L16 and 2 for G.726-32, as the peers we meet use
// them, whatever RFC 3551 says of 10 and 2.
constexpr std::array<codec_entry, 8> codecs = {{
    {"l16", 10},
    {"pcmu", 0},
    {"pcma", 8},
    {"g729", 18},
    {"gsm", 3},
    {"g722", 9},
    {"g726-32", 2},
    {"telephone-event", -1},
}};

constexpr int first_dynamic_type = 96;
constexpr int last_dynamic_type = 127;
constexpr int sample_rate = 8000;

// The values of the remote SDP that matter, at session level and then for the negotiated stream.
struct remote_values {
    str direction;
    str connection;
    str rtcp_xr;
    str rtcp;
    str crypto;            // tag, suite and key parameters of the lowest-tagged usable crypto line
    slist<str> candidates; // OCS: the values of the candidate lines
};

bool is_suite(const str& suite) {
    return suite == srtp_suite_80 || suite == srtp_suite_32;
}

str after_colon(const str& value) {
    const int colon = value.find(':');
    return colon < 0 ? str() : value.substr(colon + 1);
}

struct crypto_key {
    int tag = 1;
    int tag_length = 0;
    str key;
    str mki;
};

// "1 AES_CM_128_HMAC_SHA1_80 inline:key|2^31|1:1". A key that is not 30 bytes, or an MKI longer than 128
// bytes, makes the line unusable: the stream would otherwise run with a wrong key or in the clear.
std::optional<crypto_key> parse_crypto(const str& value) {
    crypto_key result;
    result.tag = value.get_field(0, ' ').value();
    const str suite = value.get_field(1, ' ');
    if (!is_suite(suite)) return std::nullopt;
    result.tag_length = suite == srtp_suite_80 ? call::srtp_tag_80_bytes : call::srtp_tag_32_bytes;
    const str parameters = value.get_field(2, ' ');
    if (!parameters.starts_with("inline:")) return std::nullopt;
    const str inline_value = parameters.substr(7);
    result.key = utils::decode64(inline_value.get_field(0, '|'));
    if (result.key.length() != call::srtp_key_bytes) return std::nullopt;
    const str mki = inline_value.get_field(2, '|');
    if (!mki.empty()) {
        const int length = mki.get_field(1, ':').value();
        if (length < 0 || length > call::max_mki_bytes) return std::nullopt;
        if (length > 0) result.mki = utils::int2str(mki.get_field(0, ':').uvalue(), length);
    }
    return result;
}

void read_sdp_attribute(const sdp::line& line, remote_values& values) {
    if (line.type == 'c') {
        values.connection = line.value;
        return;
    }
    if (line.type != 'a') return;
    const int colon = line.value.find(':');
    const str name = colon < 0 ? line.value : line.value.leftstr(colon);
    if (name == sdp::sendrecv || name == sdp::sendonly || name == sdp::recvonly || name == sdp::inactive) {
        values.direction = line.value;
    } else if (name == "rtcp-xr") {
        values.rtcp_xr = after_colon(line.value);
    } else if (name == "rtcp") {
        values.rtcp = after_colon(line.value);
    } else if (name == "candidate") {
        values.candidates.push_back(after_colon(line.value));
    } else if (name == "crypto") {
        const str value = after_colon(line.value);
        if (!parse_crypto(value)) return;
        if (values.crypto.empty() ||
            value.get_field(0, ' ').value() < values.crypto.get_field(0, ' ').value())
            values.crypto = value;
    }
}

bool is_rtp_profile(const str& profile) {
    return profile == sdp::c_avp || profile == sdp::c_savp;
}

using line_iterator = slist<sdp::line>::const_iterator;

// The rtpmap encoding of a dynamic payload type, from the lines of its stream.
str find_rtpmap(line_iterator from, line_iterator end, int payload_type) {
    for (line_iterator it = from; it != end && it->type != 'm'; ++it) {
        if (it->type != 'a' || !it->value.starts_with("rtpmap:")) continue;
        if (it->value.get_field(0, ' ').substr(7).value() != payload_type) continue;
        if (!it->value.get_field(0, ' ').substr(7).is_number()) continue;
        const str encoding = it->value.get_field(1, ' ');
        if (encoding.get_field(1, '/').value() != sample_rate) continue; // and go on looking
        return encoding;
    }
    return {};
}

// The audio stream of the remote SDP that the call takes, with what it accepts of it.
struct chosen_stream {
    int number = -1; // which m= line
    int voice = codec_none;
    str voice_name;          // the rtpmap encoding of a dynamic voice type
    smap<int, int> accepted; // payload type to codec number
    str port;
    line_iterator attributes; // the first line after its m= line
};

// The formats of an m= line that the identity allows, and the first voice codec among them.
void accept_formats(const str& formats, line_iterator attributes, line_iterator end, int identity, int index,
                    chosen_stream& stream) {
    for (int i = 0;; ++i) {
        const str format = formats.get_field(i, ' ');
        if (format.empty()) break;
        const int payload_type = format.value();
        if (!format.is_number() || payload_type > last_dynamic_type) continue;
        int number = codec_none;
        str encoding;
        if (payload_type < first_dynamic_type) {
            number = call::codec_number(format);
            if (number == codec_none || !codec_allowed(identity, number, index)) continue;
        } else {
            encoding = find_rtpmap(attributes, end, payload_type);
            if (encoding.empty()) continue;
            number = call::codec_number(encoding.get_field(0, '/'));
            if (number == codec_none || !codec_allowed(identity, number, index)) continue;
        }
        stream.accepted.insert(payload_type, number);
        // telephone-event goes along with a voice codec and never becomes one.
        if (stream.voice == codec_none && number != codec_telephone_event) {
            stream.voice = number;
            stream.voice_name = payload_type >= first_dynamic_type ? encoding : str();
        }
    }
}

// The first audio stream over RTP with a voice codec that we may use. The session values collect every
// line outside the m= lines up to that stream, those of the streams passed over included.
std::optional<chosen_stream> choose_stream(const slist<sdp::line>& lines, remote_values& session,
                                           int identity, int index) {
    const line_iterator end = lines.end();
    int stream_number = 0;
    for (line_iterator it = lines.begin(); it != end; ++it) {
        if (it->type != 'm') {
            read_sdp_attribute(*it, session);
            continue;
        }
        const int this_stream = stream_number++;
        const str media = it->value.get_field(0, ' ');
        const str profile = it->value.get_field(2, ' ');
        // Port 0 is a stream that its sender refuses or removes (RFC 3264, 5.1 and 8.2): never ours.
        if (media != sdp::c_audio || !is_rtp_profile(profile) || it->value.get_field(1, ' ').value() == 0)
            continue;
        line_iterator next = it;
        ++next;
        // RTP/SAVP promises encryption: without a usable crypto line the stream is refused, not run in clear.
        if (profile == sdp::c_savp) {
            remote_values probe = session;
            for (line_iterator a = next; a != end && a->type != 'm'; ++a) read_sdp_attribute(*a, probe);
            if (probe.crypto.empty()) continue;
        }
        chosen_stream stream;
        accept_formats(it->value.get_rest(3, ' '), next, end, identity, index, stream);
        if (stream.voice == codec_none) continue;
        stream.number = this_stream;
        stream.port = it->value.get_field(1, ' ');
        stream.attributes = next;
        return stream;
    }
    return std::nullopt;
}

// Our direction is the mirror of the peer's.
str mirrored_direction(const str& remote) {
    if (remote == sdp::inactive) return sdp::inactive;
    if (remote == sdp::sendonly) return sdp::recvonly;
    if (remote == sdp::recvonly) return sdp::sendonly;
    return sdp::sendrecv;
}

} // namespace

int call::codec_number(const str& text) {
    if (text.is_number()) {
        const int payload_type = text.value();
        for (int codec = 0; codec < static_cast<int>(codecs.size()); ++codec)
            if (codecs[codec].payload_type == payload_type) return codec;
        return codec_none;
    }
    const str lower = text.tolower();
    for (int codec = 0; codec < static_cast<int>(codecs.size()); ++codec)
        if (lower == codecs[codec].name) return codec;
    return codec_none;
}

int call::codec_number(int wanted) {
    int payload_type = -1;
    if (wanted >= 0 && wanted < codec_telephone_event) {
        payload_type = codecs[wanted].payload_type;
    } else if (wanted == codec_telephone_event) {
        payload_type = is_identity(identity) ? user_payload_type[identity] : first_dynamic_type;
    } else {
        for (int type = first_dynamic_type; type <= last_dynamic_type && payload_type < 0; ++type)
            if (payload_map.get(type) == wanted && payload_map.contains(type)) payload_type = type;
        for (int type = first_dynamic_type; type <= last_dynamic_type && payload_type < 0; ++type)
            if (!payload_map.contains(type)) payload_type = type;
    }
    if (payload_type >= 0) payload_map.insert(payload_type, wanted);
    return payload_type;
}

bool g729_in_use(int index) {
    for (int i = 0; i < call_count; ++i)
        if (i != index && calls[i].state() != call::state_free && calls[i].codec == codec_g729) return true;
    return false;
}

bool codec_allowed(int identity, int codec, int index) {
    if (codec == codec_telephone_event) return true;
    if (!is_identity(identity)) return false;
    for (int entry : codec_preference[identity]) {
        if (entry != codec) continue;
        if (entry == codec_g729 && g729_in_use(index)) continue;
        return true;
    }
    return false;
}

void call::get_codec_preference(slist<int>& list) {
    if (!is_identity(identity)) return;
    list.clear();
    for (int entry : codec_preference[identity]) {
        if (entry == codec_g729 && g729_in_use(index)) continue;
        if (entry < 0 || entry >= codec_telephone_event) continue;
        // A call that has offered but not yet agreed already counts for the G.729 limit.
        if (codec == codec_none) codec = entry;
        bool listed = false;
        for (int present : list) listed = listed || present == entry;
        if (!listed) list.push_back(entry);
    }
    if (user_rfc4733[identity]) list.push_back(codec_telephone_event);
}

void call::add_crypto_line() {
    if (tag_length < 1 || own_key.empty()) return;
    str key = utils::encode64(own_key).rstrip('=');
    str value = str::sprintf("crypto:%d %s inline:%s|2^31", crypto_tag,
                             tag_length == srtp_tag_80_bytes ? srtp_suite_80 : srtp_suite_32, key);
    if (!mki.empty()) value += str::sprintf("|%d:%d", utils::str2int(mki), mki.length());
    local_sdp.lines.push_back({'a', value});
}

void call::generate_sdp_offer() {
    local_sdp.set_header();
    crypto_tag = 1;
    if (own_key.empty() && is_identity(identity) && user_srtp[identity]) {
        own_key = utils::generate_randstr(srtp_key_bytes);
        if (user_pbxtype[identity] == pbxtype_ocs) {
            tag_length = srtp_tag_80_bytes;
            mki = str(static_cast<unsigned char>(1), 1);
        } else {
            tag_length = srtp_tag_32_bytes;
            mki.clear();
        }
    }
    slist<int> list;
    get_codec_preference(list);
    // Without a key we offer plain RTP whatever the transport: RTP/SAVP without keys would mean no media.
    str m_line =
        str::sprintf("audio %d %s", local_rtp_port, own_key.empty() ? sdp::c_avp : str("{x-pre-savp}"));
    for (int entry : list) m_line += str::sprintf(" %d", codec_number(entry));
    local_sdp.lines.push_back({'m', m_line});
    for (int entry : list) {
        const int payload_type = codec_number(entry);
        if (payload_type < first_dynamic_type) continue;
        local_sdp.lines.push_back({'a', str::sprintf("rtpmap:%d %s", payload_type, get_codec_name(entry))});
        if (entry == codec_telephone_event)
            local_sdp.lines.push_back({'a', str::sprintf("fmtp:%d 0-15", payload_type)});
    }
    const struct {
        bool on;
        const char* format;
    } xr_formats[] = {
        {rtcp_loss_rle, "pkt-loss-rle"},
        {rtcp_dup_rle, "pkt-dup-rle"},
        {rtcp_rcpt_times, "pkt-rcpt-times"},
        {rtcp_rcvr_rtt, "rcvr-rtt=sender"},
        {rtcp_stat_summary, "stat-summary=loss,dup,jitt"},
        {rtcp_voip_metrics, "voip-metrics"},
    };
    str xr;
    for (const auto& format : xr_formats) {
        if (!format.on) continue;
        if (!xr.empty()) xr += ' ';
        xr += format.format;
    }
    if (!xr.empty()) local_sdp.lines.push_back({'a', "rtcp-xr:" + xr});
    add_crypto_line();
    if (!media_direction.empty()) local_sdp.lines.push_back({'a', media_direction});
    if (local_rtcp_port != local_rtp_port + 1)
        local_sdp.lines.push_back({'a', str::sprintf("rtcp:%d", local_rtcp_port)});
    if (is_identity(identity) && propose_length[identity])
        local_sdp.lines.push_back({'a', str::sprintf("ptime:%d", packet_length[identity])});
    answer_expected = true;
    answer_unusable = false;
}

void call::generate_sdp_answer() {
    local_sdp.set_header();
    int stream = 0;
    for (const sdp::line& line : remote_sdp.lines) {
        if (line.type != 'm') continue;
        const str media = line.value.get_field(0, ' ');
        const str profile = line.value.get_field(2, ' ');
        // Only the negotiated stream gets our port; every other one is refused (RFC 3264, 6).
        if (stream++ != media_stream || media != sdp::c_audio || !is_rtp_profile(profile)) {
            local_sdp.lines.push_back(
                {'m', str::sprintf("%s 0 %s %s", media, profile, line.value.get_field(3, ' '))});
            continue;
        }
        int codec_type = -1;
        int event_type = -1;
        for (const auto& entry : payload_map) {
            if (entry.value == codec) codec_type = entry.key;
            if (entry.value == codec_telephone_event) event_type = entry.key;
        }
        const str answer_profile =
            is_identity(identity) && user_pbxtype[identity] == pbxtype_ocs ? str("{x-pre-savp}") : profile;
        str m_line = str::sprintf("audio %d %s %d", local_rtp_port, answer_profile, codec_type);
        if (event_type >= 0) m_line += str::sprintf(" %d", event_type);
        local_sdp.lines.push_back({'m', m_line});
        if (codec_type >= first_dynamic_type)
            local_sdp.lines.push_back({'a', str::sprintf("rtpmap:%d %s", codec_type, codec_name)});
        if (event_type >= 0) {
            local_sdp.lines.push_back({'a', str::sprintf("rtpmap:%d telephone-event/8000", event_type)});
            local_sdp.lines.push_back({'a', str::sprintf("fmtp:%d 0-15", event_type)});
        }
        if (!rtcp_xr.empty()) local_sdp.lines.push_back({'a', "rtcp-xr:" + rtcp_xr});
        add_crypto_line();
        if (!media_direction.empty()) local_sdp.lines.push_back({'a', media_direction});
        if (local_rtcp_port != local_rtp_port + 1)
            local_sdp.lines.push_back({'a', str::sprintf("rtcp:%d", local_rtcp_port)});
    }
}

void call::generate_local_sdp() {
    if (offer_pending)
        generate_sdp_answer();
    else
        generate_sdp_offer();
}

str call::local_sdp_body() {
    return local_sdp.serialize();
}

slist<str> sdp_bodies(const sip_message& message) {
    slist<str> bodies;
    const str type = message.content_type.get_field(0, ';').strip(str::lws).tolower();
    if (type == c_application_sdp) {
        bodies.push_back(message.body);
    } else if (type == c_multipart_alternative) {
        const str boundary = get_list_element(message.content_type, "boundary", ';').strip(str::lws);
        for (const str& part : utils::mime_split_up(message.body, boundary)) {
            str part_type;
            for (str rest = part; !rest.empty();) {
                const str header_line = rest.get_first_line();
                if (header_line.empty()) break;
                if (header_line.get_field(0, ':').strip(str::lws).icmp("content-type"))
                    part_type = header_line.get_rest(1, ':').get_field(0, ';').strip(str::lws).tolower();
            }
            if (part_type == c_application_sdp) bodies.push_back(utils::get_body(part));
        }
    }
    return bodies;
}

void call::process_sdp(const sip_message& message) {
    if (message.body.empty()) return;
    if (message.body == last_body) {
        // A repeated body is not negotiated again, but when it answers our offer it still ends the wait.
        if (answer_expected) {
            answer_expected = false;
            stop_tone();
        }
        return;
    }
    last_body = message.body;
    // Each alternative is read as what the message carries, an offer or the answer we wait for.
    const bool expected = answer_expected;
    for (const str& body : sdp_bodies(message)) {
        answer_expected = expected;
        if (process_sdp_text(body)) break;
    }
}

bool call::process_sdp_text(const str& text) {
    remote_sdp = text;
    const bool is_answer = answer_expected;
    if (is_answer) {
        answer_expected = false;
        log_line(LOG_SIP_CALL, 7, "Received SDP answer");
    } else {
        offer_pending = true;
        log_line(LOG_SIP_CALL, 7, "Received SDP offer");
    }
    int chosen = codec;
    smap<int, int> map;
    if (!find_available_codec(chosen, map)) {
        if (is_answer) answer_unusable = true;
        return false;
    }
    answer_unusable = false;
    stop_tone();
    // A peer that offers SRTP gets SRTP, whatever our own setting says.
    if (offer_pending && own_key.empty() && tag_length > 0) own_key = utils::generate_randstr(srtp_key_bytes);
    setup_rtp();
    return true;
}

bool call::find_available_codec(int& chosen, smap<int, int>& map) {
    if (last_body.empty()) return false;
    remote_values session;
    const std::optional<chosen_stream> stream = choose_stream(remote_sdp.lines, session, identity, index);
    if (!stream) return false;

    remote_values stream_values = session;
    const line_iterator end = std::as_const(remote_sdp.lines).end();
    for (line_iterator it = stream->attributes; it != end && it->type != 'm'; ++it)
        read_sdp_attribute(*it, stream_values);

    chosen = stream->voice;
    map = stream->accepted;
    codec = stream->voice;
    codec_name = stream->voice_name;
    payload_map = stream->accepted;
    media_stream = stream->number;
    rtcp_xr = stream_values.rtcp_xr;
    if (const auto crypto = parse_crypto(stream_values.crypto)) {
        crypto_tag = crypto->tag;
        tag_length = crypto->tag_length;
        peer_key = crypto->key;
        mki = crypto->mki;
    } else {
        crypto_tag = 1;
        tag_length = 0;
        peer_key.clear();
        mki.clear();
    }
    media_direction = mirrored_direction(stream_values.direction);

    const str address = utils::compact_ip(stream_values.connection.get_field(2, ' '));
    remote_rtp = ip_port(address, stream->port.value());
    const int rtcp_port = stream_values.rtcp.value();
    remote_rtcp = ip_port(address, rtcp_port > 0 ? rtcp_port : remote_rtp.port + 1);
    held_remote_rtp = {};
    if (media_direction == sdp::inactive || media_direction == sdp::recvonly) {
        // The peer does not receive: no RTP goes to it until it says so again.
        held_remote_rtp = remote_rtp;
        remote_rtp = ip_port(remote_rtp.address, 0);
        remote_rtp.address.clear();
    }
    take_remote_candidates(stream_values.candidates);
    return true;
}

void call::setup_rtp() {
    // The keys go in the command only; no log line carries them.
    cmd_setup_rtp(index, remote_rtp, remote_rtcp, codec, payload_map, rtcp_xr, peer_key, own_key, tag_length,
                  mki);
}
