// The call record, the table of eight, and the lookups over it.
#include "callhub/call/call.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/pbx_types.h"
#include "callhub/shell/command_link.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"

// Keeps the fixed array of call records and answers which record a handset, channel, call number
// or SIP message belongs to. A record is taken by find_free_call(), moves through its states, and
// returns to state_free through clear(), which also zeroes its number. The lookups scan the array
// in index order and hand back an index or no_call, so where several records fit, the lowest index
// usually wins. init() has to run before the lookups are used, because it gives the records their
// indexes.
call calls[call_count];
void (*call_sender)(sip_message& message) = send_packet;
// May stay null; clear() tests it before calling it once the last active record has become free.
void (*on_calls_ended)() = nullptr;

namespace {

// Starts at 1 because 0 marks a record without a number.
int next_call_number = 1;

} // namespace

call::call() {
    dialog_request().method = m_invite;
    dialog_request().is_request = true;
    media_direction = sdp::sendrecv;
}

// Leaves the index, channel, state and dial_digits alone; clear() sets the channel and state
// itself, and call::init() sets the other two.
void call::protected_data::init() {
    dial_timer.clear();
    intercom_timer.clear();
    refer_subscription = true;
    refer_received = false;
    refer_pending = false;
    device_connected = false;
    route.clear();
}

void call::protected_data::clear_route() {
    log_line(LOG_GENERAL, 5, "CALL:%d Route cleared", index);
    route.clear();
}

// The argument must not be the route itself, since clear() would empty it before append() reads
// it.
void call::protected_data::set_route(const slist<from_to_spec>& values) {
    route.clear();
    route.append(values);
}

// Only the last entry is compared, so a repeat is dropped when adjacent but kept otherwise: adding
// A, A, B, A gives A, B, A.
void call::protected_data::push_back_route(const from_to_spec& value) {
    if (!route.empty() && route.back().content() == value.content()) return;
    route.push_back(value);
}

// The last entry of the route is taken as the remote target and overwritten, while the entries
// before it stay. With P1, P2, old in the route, a new target gives P1, P2, new.
void call::protected_data::set_remote_target(const from_to_spec& value) {
    if (route.empty()) {
        route.push_back(value);
        return;
    }
    if (route.back().content() != value.content()) route.back() = value;
}

// Sets the index before clear(), which uses it for log lines and voxpipe commands. The dialled
// digits, handset status and hook state are reset here because clear() does not assign them
// itself.
void call::init() {
    for (int i = 0; i < call_count; ++i) {
        call& c = calls[i];
        c.index = i;
        c.clear();
        c.pd.index = i;
        c.pd.dial_digits.clear();
        c.handset_call_status = handset_status_initial;
        c.handset_off_hook = false;
        c.clear_handset_related();
    }
}

// A free record has nothing running in voxpipe, so clearing it again (as init() does) sends nothing there.
void call::clear() {
    // Remembered now because the state becomes state_free further down, while the later steps
    // still need to know whether a call was ended.
    const bool was_active = state() != state_free;
    if (was_active) {
        // A ringing call is first hung up on both the SIP side and the handset side. These calls
        // can re-enter clear(), hence the second look at the state before going on.
        if (state() == state_ringing) {
            hangup(false);
            handset_hangup();
            // Ending the handset side of the ended call has cleared the record already.
            if (state() == state_free) return;
        }
        log_line(LOG_SIP_CALL, 7, "Clearing call %d", index + 1);
    }
    free_turn_resources();
    handset = -1;
    if (was_active) {
        // Sent only for a record that was in use, and before its fields are wiped.
        cmd_reset_call(index, true);
        if (log_check_condition(LOG_RTP, 9)) cmd_dump_state(index);
    }
    pd.set_channel(no_channel);

    codec = codec_none;
    identity = -1;
    codec_name.clear();
    remote_rtp = {};
    local_rtp_port = 0;
    local_rtcp_port = 0;
    remote_rtcp = {};
    held_remote_rtp = {};

    local_sdp.clear();
    ice.init();
    // Must come before the has_active() test below, or this record would still count as active and
    // the final reset would not run.
    pd.set_state(state_free);

    session_interval_s = default_session_interval_s;
    flags = {};
    current_tone = tone_none;
    offer_pending = false;
    answer_expected = false;
    answer_unusable = false;
    answer_owed_in_ack = false;
    rseq_cseq = 0;
    rseq_by_tag.clear();
    held = false;
    transfer_pending = false;
    conference = false;
    // The CSeq starts at a random number, which the mask keeps within a fixed range.
    local_cseq = static_cast<unsigned>(utils::rand() & first_cseq_mask);
    cleanup_timer.clear();
    redirects = 0;

    own_key.clear();
    peer_key.clear();
    mki.clear();
    crypto_tag = 1;
    tag_length = 0;
    media_direction = sdp::sendrecv;
    collected_digits.clear();

    // The in-dialog request and the other response keep their last message, so that a late retransmission
    // of a BYE still finds its answer.
    for (slot_id slot :
         {slot_dialog_request, slot_cancel, slot_ack, slot_invite_response, slot_cancel_response})
        slots[slot] = sip_message();
    clear_handset_related();
    remote_display.clear();
    // The loop above has replaced the dialog request with an empty message, so it is marked as an
    // INVITE request again, as in the constructor.
    dialog_request().method = m_invite;
    dialog_request().is_request = true;
    tone_timer.clear();

    last_body.clear();
    challenge = {};
    remote_sdp.clear();
    payload_map.clear();
    rtcp_xr.clear();
    media_stream = -1;
    call_list_entry.clear();
    status_resend_timer.clear();
    forward_timer.clear();
    transfer_started = false;

    // When the last active call has gone, every record is reset in voxpipe, not just this one. The
    // callback runs before the rest of this record is wiped, so it must not start a new call in
    // it: the lines below would erase its number and remote target.
    if (was_active && !has_active()) {
        for (int i = 0; i < call_count; ++i) cmd_reset_call(i, true);
        if (on_calls_ended) on_calls_ended();
    }

    pd.init();
    simultaneous_call = false;
    photo_timer.clear();
    ringing_started = false;
    extra_channels.clear();
    // With the number gone, find_by_call_id() no longer finds the record, and a late photo answer
    // that carries the old number is ignored.
    call_number = 0;
    remote_target.clear();
}

// Numbers the record but leaves it in state_free. The caller must change the state before the next
// search, which would otherwise return the same index under another number, and must not call
// clear() afterwards, as that zeroes the number.
int call::find_free_call() {
    for (int i = 0; i < call_count; ++i) {
        if (calls[i].state() != state_free) continue;
        calls[i].call_number = next_call_number;
        // Wraps from max_call_number back to 1, skipping 0.
        next_call_number = next_call_number >= max_call_number ? 1 : next_call_number + 1;
        return i;
    }
    return no_call;
}

// Free records carry number 0, which never names a call.
int call::find_by_call_id(int number) {
    if (number <= 0) return no_call;
    for (int i = 0; i < call_count; ++i)
        if (calls[i].call_number == number) return i;
    return no_call;
}

// Looks at no state, so passing no_channel matches the first record without a channel, which can
// be a free one.
int call::find_by_channel(int channel) {
    for (int i = 0; i < call_count; ++i)
        if (calls[i].pd.channel() == channel) return i;
    return no_call;
}

// Active means not held here; the state is not examined.
int call::find_by_channel_active(int channel, int handset) {
    for (int i = 0; i < call_count; ++i) {
        const call& c = calls[i];
        if (c.pd.channel() == channel && c.handset == handset && !c.held) return i;
    }
    return no_call;
}

// Gives an index only when the match is unique: if records 0 and 3 both fit, the result is
// no_call.
int call::find_only_instance(int channel, int handset) {
    int found = no_call;
    for (int i = 0; i < call_count; ++i) {
        if (calls[i].pd.channel() != channel || calls[i].handset != handset) continue;
        if (found != no_call) return no_call;
        found = i;
    }
    return found;
}

int call::find_new_call(int handset, int channel) {
    const int found = find_by_channel_active(channel, handset);
    if (found != no_call)
        log_line(LOG_GENERAL, 9, "CALL:%d Find Call by HS/Channel: %d/%d", found, handset + 1, channel + 1);
    return found;
}

int call::find_held_call(int handset, int channel) {
    for (int i = 0; i < call_count; ++i) {
        const call& c = calls[i];
        if (c.handset == handset && c.pd.channel() == channel && c.held) {
            log_line(LOG_GENERAL, 9, "CALL:%d Find Held Call for HS/Channel: %d/%d", i, handset + 1,
                     channel + 1);
            return i;
        }
    }
    return no_call;
}

int call::find_connected_call(int handset) {
    for (int i = 0; i < call_count; ++i)
        if (calls[i].handset == handset && calls[i].state() == state_connected) return i;
    return no_call;
}

int call::find_ringing_call(int handset, int channel) {
    for (int i = 0; i < call_count; ++i) {
        const call& c = calls[i];
        if (c.handset == handset && c.pd.channel() == channel && c.state() == state_ringing) {
            log_line(LOG_GENERAL, 9, "CALL:%d Find Ringing Call for HS/Channel: %d", i, handset + 1);
            return i;
        }
    }
    return no_call;
}

// The record at index is left out, so a conference call can look for its partner without finding
// itself.
int call::find_conf_call(int handset, int index) {
    for (int i = 0; i < call_count; ++i) {
        const call& c = calls[i];
        if (i == index || c.handset != handset || !c.conference || c.state() == state_free) continue;
        log_line(LOG_GENERAL, 9, "CALL:%d Find Conference Call for HS/Channel: %d/%d", i, handset + 1,
                 c.pd.channel() + 1);
        return i;
    }
    return no_call;
}

// Matches on the Call-ID first, then uses the tags to rule out other dialogs and to choose between
// records that share the Call-ID.
int call::find_for_message(const sip_message& message) {
    if (message.call_id.empty()) return no_call;
    // Both ends' tags are in the From: a request carries the peer's, a response to us our own. The dialog
    // request holds ours in its From and the peer's in its To.
    message.from.parse();
    const str& tag = message.from.tag;
    message.to.parse();
    // A request without a To tag is not yet part of a dialog, so the To tag checks below do not
    // apply to it.
    const bool opens_dialog = message.is_request && message.to.tag.empty();
    int found = no_call;
    for (int i = 0; i < call_count; ++i) {
        const call& c = calls[i];
        if (c.state() == state_free || c.get_sip_call_id() != message.call_id) continue;
        // A request that opens a dialog with our own tag is our INVITE, routed back to another identity.
        c.dialog_request().from.parse();
        if (opens_dialog && !tag.empty() && c.dialog_request().from.tag == tag) continue;
        // A request whose To tag is not ours belongs to another dialog (RFC 3261, 12.2).
        if (message.is_request && !message.to.tag.empty() && message.to.tag != c.dialog_request().from.tag)
            continue;
        // Picks the header of our dialog request that should carry the same tag as the message's
        // From.
        const from_to_spec& side = message.is_request ? c.dialog_request().to : c.dialog_request().from;
        side.parse();
        // Within a dialog both tags must be its own (RFC 3261, 12.2.2): a request of another fork, or one
        // with a stranger's From tag, is for no call. The remote tag of our INVITE is open until its first
        // final answer, so early dialogs of every fork reach the call.
        if (message.is_request && !message.to.tag.empty() && !side.tag.empty() && side.tag != tag) continue;
        // The first fit is only a fallback, as a later record may match the tag exactly. If
        // records 0 and 1 share a Call-ID and a response has From tag b2, which is record 1's own,
        // 0 is noted first but 1 is returned.
        if (found == no_call) found = i;
        // Two records share a Call-ID when one handset calls another through the server.
        if (!tag.empty() && side.tag == tag) return i;
    }
    return found;
}

bool call::has_active() {
    for (const call& c : calls)
        if (c.state() != state_free) return true;
    return false;
}

// Counts more than established calls: ringing or dialling ones qualify too, since only free,
// remote-ended and BYE-sent records are excluded. The record at index is ignored.
bool call::is_handset_connected(int handset, int index) {
    for (int i = 0; i < call_count; ++i) {
        if (i == index || calls[i].handset != handset) continue;
        const possible_states s = calls[i].state();
        if (s != state_free && s != state_remote_ended && s != state_bye_sent) return true;
    }
    return false;
}

int call::find_free_channel(int handset) {
    // Calls of one handset share its channel, so an existing one is reused before a new one is
    // looked for.
    for (const call& c : calls)
        if (c.handset == handset && is_channel(c.pd.channel())) return c.pd.channel();
    // Takes the lowest channel that no record holds, either as its own or among its extra
    // channels. Nothing is reserved, so a second search gives the same answer until the channel is
    // set on a record.
    for (int channel = 0; channel < channel_count; ++channel) {
        bool used = false;
        for (const call& c : calls)
            if (c.pd.channel() == channel || c.extra_channels.contains(channel)) used = true;
        if (!used) return channel;
    }
    return -1;
}

// Checks that a handset uses one channel and a channel serves one handset. Handset 0 on channels 0
// and 1, or channel 0 with handsets 0 and 1, breaks this. The first breach dumps the table once;
// no record is changed.
void call::check_tdm() {
    for (int i = 0; i < call_count; ++i) {
        const call& a = calls[i];
        if (a.pd.channel() == no_channel) continue;
        for (int j = 0; j < call_count; ++j) {
            const call& b = calls[j];
            if (i == j) continue;
            const bool same_handset_other_channel =
                b.handset == a.handset && b.pd.channel() != no_channel && b.pd.channel() != a.pd.channel();
            const bool same_channel_other_handset =
                b.pd.channel() == a.pd.channel() && b.handset != a.handset;
            if (same_handset_other_channel || same_channel_other_handset) {
                dump_all();
                return;
            }
        }
    }
}

void call::dump_all() {
    for (int i = 0; i < call_count; ++i) log_line(LOG_GENERAL, 0, "call: %d%s", i, calls[i].description());
}

bool call::is_ocs() const {
    // The range test comes first because a cleared record has identity -1, which must not index
    // the array.
    return is_identity(identity) && user_pbxtype[identity] == pbxtype_ocs && !ice.turn_given_up;
}

// True needs three things: one of the four listed states, TLS as the transport, and both SRTP keys
// present. An incoming call is judged by where its INVITE came from, an outgoing one by where its
// request went.
bool call::is_encrypted() const {
    const possible_states s = state();
    if (s != state_invite_sent && s != state_ringing && s != state_incoming_wait_port && s != state_connected)
        return false;
    const sip_message& message = flags.incoming ? invite_response() : dialog_request();
    const transport_type::kind transport =
        flags.incoming ? message.source_transport : message.destination_transport;
    if (transport != transport_type::tls) return false;
    log_line(LOG_GENERAL, 7, "TLS is set");
    if (peer_key.empty() || own_key.empty()) return false;
    log_line(LOG_GENERAL, 7, "SRTP is active");
    return true;
}

bool call::is_intercom_mode() const {
    if (is_identity(identity)) return user_auto_accept_calls[identity] || flags.intercom;
    return flags.intercom;
}

bool call::is_dtmf_allowed() const {
    // One bit per state; the shift below brings the current state's bit to position 0. For a state
    // numbered 3, bit 3 is tested. States not listed, state_free among them, allow DTMF.
    constexpr unsigned no_dtmf_states = 1u << state_outgoing_failed | 1u << state_cancel_sent |
                                        1u << state_ringing | 1u << state_incoming_wait_port |
                                        1u << state_remote_ended | 1u << state_bye_sent;
    return (no_dtmf_states >> state() & 1u) == 0;
}

// The remote party is in the From of an incoming call and in the To of an outgoing one. The header
// has to be parsed before its URI, and the URI before its user part is read.
str call::get_remote_number() const {
    const from_to_spec& remote = flags.incoming ? invite_response().from : dialog_request().to;
    remote.parse();
    remote.uri.parse();
    return remote.uri.user;
}

str call::get_sip_call_id() const {
    return flags.incoming ? invite_response().call_id : dialog_request().call_id;
}

bool call::get_transfer_onhook() const {
    return is_identity(identity) && user_transfer_on_hangup[identity];
}

// Handset and channel are printed counting from 1, so a cleared record, with handset -1, shows
// HS=0.
str call::description() const {
    return str::sprintf("HS=%d CH=%d From=%s To=%s State=%d", handset + 1, pd.channel() + 1,
                        dialog_request().from.content(), dialog_request().to.content(),
                        static_cast<int>(state()));
}

int find_first_outgoing_identity(int handset) {
    if (!is_handset_slot(handset)) return -1;
    const str& ipui = reg_handsets[handset].ipui;
    // Without this test, a handset with no IPUI would match an empty entry in an identity's list.
    if (ipui.empty()) return -1;
    // The lowest registered identity that lists the handset's IPUI wins; unregistered ones are
    // passed over even if they list it.
    for (int identity = 0; identity < identity_count; ++identity) {
        if (!registrations[identity].is_registered()) continue;
        for (const str& extra : user_add_incoming_ipuis[identity])
            if (extra == ipui) return identity;
    }
    return -1;
}
