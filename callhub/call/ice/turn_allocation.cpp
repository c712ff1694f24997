// The client side of one [MS-TURN] allocation: idle, requested, challenged (the long-term key is known),
// allocated. Every request carries MAGIC-COOKIE first and MS-VERSION, and once allocated the connection id
// with a sequence number that grows by one for each request.
#include "callhub/call/ice/turn_allocation.h"

#include "runtime/crypto/digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"

int rtp_command = 13;
int rtcp_command = 14;

namespace {

const str c_ms_turn_cookie(stun::ms_turn_cookie);
const str c_ms_version_1 = str(0x00, 0x00, 0x00, 0x01);

void copy_attribute(const stun_packet& from, stun_packet& to, int attribute_type) {
    to.attributes.insert(attribute_type, from.attribute(attribute_type));
}

} // namespace

void turn_packet::init() {
    sequence_number = 0;
    state = idle;
    connection_id.clear();
    request.init();
}

int turn_packet::generate_alloc_req(const str& user_name) {
    if (state != idle) return state;
    log_line(LOG_GENERAL, 5, "TURN allocate request");
    request.init();
    request.transaction_id = utils::generate_randpat(stun::transaction_id_size);
    request.attributes.insert(stun::magic_cookie, c_ms_turn_cookie);
    request.attributes.insert(stun::ms_version, c_ms_version_1);
    request.type = stun::allocate_request;
    request.attributes.insert(stun::username, user_name);
    state = requested;
    return state;
}

// Any error response to our request counts as the challenge: the code is not looked at.
void turn_packet::process_alloc_resp_error(stun_packet& response, const str& password) {
    if (state != requested) return;
    if (!(response.transaction_id == request.transaction_id)) {
        log_line(LOG_NETWORK, 3, "wrong turn instance processing error resp");
        return;
    }
    log_line(LOG_GENERAL, 5, "TURN process alloc resp error");
    copy_attribute(response, request, stun::realm);
    copy_attribute(response, request, stun::nonce);
    const str realm = request.attribute(stun::realm).strip('"');
    request.key = auth_md5_bin(request.attribute(stun::username) + ":" + realm + ":" + password);
    state = challenged;
}

// The response carries our transaction id, so xor_adr() of `request` decodes the reflexive address kept here.
int turn_packet::process_alloc_resp(stun_packet& response) {
    if (state != challenged) return challenged;
    log_line(LOG_GENERAL, 5, "TURN process alloc resp");
    copy_attribute(response, request, stun::mapped_address);
    request.attributes.insert(stun::xor_mapped_address, response.get_xor_mapped_addr());
    copy_attribute(response, request, stun::ms_sequence_number);
    const str sequence = request.attribute(stun::ms_sequence_number);
    if (!sequence.empty()) {
        connection_id = sequence.substr(0, 20);
        sequence_number = stun_packet::conv_int(sequence.substr(20, 4));
    }
    state = allocated;
    return state;
}

turn_packet turn_packet::derived(int type, const str& transaction_id) {
    turn_packet next(kind);
    next.request = stun_packet(type, transaction_id);
    for (const int attribute_type : {stun::magic_cookie, stun::username, stun::ms_version})
        copy_attribute(request, next.request, attribute_type);
    next.request.key = request.key;
    next.request.attributes.insert(stun::ms_sequence_number,
                                   connection_id + stun_packet::get_int(++sequence_number));
    return next;
}

turn_packet turn_packet::clone_params(int type) {
    return derived(type, str::null);
}

// The release reuses the allocation's transaction id, as the OCS relays expect.
turn_packet turn_packet::release_turn_resources() {
    turn_packet release = derived(stun::allocate_request, request.transaction_id);
    copy_attribute(request, release.request, stun::realm);
    copy_attribute(request, release.request, stun::nonce);
    release.request.attributes.insert(stun::lifetime, stun_packet::get_int(0));
    return release;
}
