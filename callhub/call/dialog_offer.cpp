// Offers that arrive within an established dialog, in a re-INVITE or an UPDATE (RFC 3311). An offer we can't
// accept is refused with 488 and changes nothing: the call keeps the media it had (RFC 3261, 14.2).
#include "callhub/call/call.h"
#include "runtime/log/log.h"

bool call::take_in_dialog_offer(const sip_message& request) {
    if (request.body.empty()) return true;
    const sdp earlier_sdp = remote_sdp;
    const str earlier_body = last_body;
    const bool earlier_offer = offer_pending;
    process_sdp(request);
    if (!offer_pending || earlier_offer) return true;
    // process_sdp() changes nothing of the media when it finds no codec, so asking again only confirms it.
    int chosen = codec;
    smap<int, int> map;
    if (find_available_codec(chosen, map)) return true;
    log_line(LOG_SIP_CALL, 5, "CALL:%d offer within the dialog not acceptable", index);
    remote_sdp = earlier_sdp;
    last_body = earlier_body;
    offer_pending = false;
    return false;
}

// A body that is not SDP can't be read at all (RFC 3261, 21.4.13): 415, and the call stays as it was.
bool call::refuse_unreadable_body(const sip_message& request, sip_message& response) {
    if (request.body.empty() || !sdp_bodies(request).empty()) return false;
    response.set_other_header("Accept", str::null, c_application_sdp);
    send_response(response, 415, "Media Type Not Supported");
    return true;
}

void call::process_update_request(const sip_message& request) {
    sip_message& response = slots[slot_other_response];
    prepare_response(response, request);
    if (refuse_unreadable_body(request, response)) return;
    if (!take_in_dialog_offer(request)) {
        send_response(response, 488, "Not Acceptable Here");
        return;
    }
    if (offer_pending) {
        local_sdp.increase_version();
        generate_sdp_answer();
        offer_pending = false;
        response.content_type = c_application_sdp;
        response.body = local_sdp_body();
    }
    // An UPDATE refreshes the session of an answered incoming call as a re-INVITE does.
    if (flags.incoming && state() == state_connected) set_cleanup_timer_s(session_interval_s);
    send_response(response, 200, "Ok");
}

void call::copy_invite_to_other_packets() {
    for (slot_id slot : {slot_cancel, slot_ack, slot_in_dialog}) slots[slot] = dialog_request();
    slots[slot_cancel].body.clear();
    slots[slot_ack].body.clear();
}

// The request templates of the dialog, made ready for a request of our own.
void call::prepare_dialog_request(sip_message& request, const str& method) {
    request.is_request = true;
    request.method = method;
    request.cseq_method = method;
    request.remove_other_header("Record-Route", str::null);
    request.remove_other_header("Route", str::null);
    request.retransmit_timer.clear();
    request.transaction_timer.clear();
    request.completed = false;
}
