// What ICE peers and relays send: STUN and TURN messages (the reader, the integrity check, the address
// attributes and the message written back), the candidate lines of an SDP and their pairing, and the
// connectivity checks of one endpoint that knows a peer. The first byte chooses.
#include "callhub/call/ice/ice_candidate.h"
#include "callhub/net/stun_message.h"
#include "fuzz/support.h"

namespace {

ip_port at(const char* address, int port) {
    return {utils::compact_ip(address), port};
}

void message(const str& bytes) {
    (void)stun_packet::message_length(bytes);
    (void)stun_packet::message_type(bytes);
    (void)stun_packet::is_ms_turn(bytes);
    stun_packet packet;
    if (!packet.parse(bytes)) return;
    (void)packet.check_integrity(str("integrity key"));
    (void)packet.get_xor_mapped_addr();
    for (const auto& [type, value] : packet.attributes) {
        str address;
        int port = 0;
        stun_packet::conv_adr(value, address, port);
        (void)packet.xor_adr(value);
        (void)stun_packet::conv_int(value);
    }
    (void)packet.serialize();
}

// One endpoint with a host candidate on both components.
struct endpoint {
    endpoint() {
        data.local_candidates.push_back(ice_candidate(true, at("192.0.2.1", 4000), at("192.0.2.1", 4001), "1",
                                                      1, ice_candidate::addr_host));
    }
    ice_ocs_data data;
};

void candidates(const std::vector<str>& lines) {
    slist<str> texts;
    for (const str& line : lines) texts.push_back(line);
    endpoint own;
    set_remote_candidates(texts, at("192.0.2.9", 5000), own.data.remote_candidates);
    own.data.candidate_pairs.pair_up_ice_candidates(own.data.local_candidates, own.data.remote_candidates,
                                                    own.data);
    for (const ice_candidate& candidate : own.data.remote_candidates) (void)candidate.serialize();
    (void)get_active_candidate(ice::component_rtp, own.data.candidate_pairs);
}

// The peer's candidate is fixed; each piece is a message that reaches the RTP component from it.
void checks(const std::vector<str>& packets) {
    endpoint own;
    slist<str> peer;
    peer.push_back(str("ZmFyIGVuZCBjYW5kaWRhdGU 1 cGFzc3dvcmRwYXNzd29yZA UDP 0.900 192.0.2.9 5000"));
    set_remote_candidates(peer, at("192.0.2.9", 5000), own.data.remote_candidates);
    own.data.candidate_pairs.pair_up_ice_candidates(own.data.local_candidates, own.data.remote_candidates,
                                                    own.data);
    for (const str& bytes : packets) {
        stun_packet packet(bytes);
        ice_candidate_pairs::iterator found;
        str answer;
        if (packet.type == stun::binding_request)
            (void)handle_binding_request(own.data, packet, str("RTP"), at("192.0.2.9", 5000), found,
                                         own.data.rtp_turn, false, answer);
        else
            (void)handle_binding_response(own.data, packet, str("RTP"), at("192.0.2.9", 5000), found);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
    case 0: message(fuzz_bytes(data + 1, size - 1)); break;
    case 1: candidates(fuzz_pieces(data + 1, size - 1)); break;
    case 2: checks(fuzz_pieces(data + 1, size - 1)); break;
    }
    fuzz_run_timers();
    return 0;
}
