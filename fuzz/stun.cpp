// STUN and TURN messages as a relay or an ICE peer sends them: the reader, the integrity check and the
// address attributes, and the message written back.
#include "callhub/call/ice/stun_message.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const str bytes = fuzz_bytes(data, size);
    (void)stun_packet::message_length(bytes);
    (void)stun_packet::message_type(bytes);
    (void)stun_packet::is_ms_turn(bytes);
    stun_packet packet;
    if (!packet.parse(bytes)) return 0;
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
    return 0;
}
