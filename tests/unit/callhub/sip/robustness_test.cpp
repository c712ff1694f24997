// Whatever arrives from the network: cut, flipped and shuffled messages go through every parser and writer,
// and the sanitizers watch. The seed is fixed, so a failure repeats.
#include <random>
#include <string>

#include "callhub/call/sdp.h"
#include "callhub/net/stun_message.h"
#include "callhub/sip/message.h"
#include "callhub/sip/regex.h"
#include "tests/unit/support/support.h"

namespace {

const std::string seeds[] = {
    "INVITE sip:a%40b@[2001:db8::1]:5060;transport=tcp;lr?h=1&x SIP/2.0\r\n"
    "Via: SIP/2.0/UDP h;branch=z9hG4bK1, SIP/2.0/TCP [::1]:5070;received=[::2]\r\n"
    "From: \"A \\\"q\\\" \" <sip:a@b;user=phone>;tag=1;epid=e;flag\r\nTo: B <sip:b@c>;x=\"y;z\"\r\n"
    "Call-ID: c@d\r\nCSeq: 3 INVITE\r\nContact: <sip:a@1.2.3.4>;+sip.instance=\"<urn:x>\", sip:z;q=1\r\n"
    "Route: <sip:r;lr>\r\nRequire: path, outbound\r\nContent-Type: application/sdp\r\nl: "
    "8\r\n\r\nv=0\r\ns=-\r\n",
    "SIP/2.0 401 Unauthorized\nv: SIP/2.0/TLS x\nWWW-Authenticate: Digest realm=\"r,1\", "
    "nonce=n==\n\tqop=auth\n\nbody",
};

std::string mutated(std::mt19937& random, std::string text) {
    const int changes = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < changes && !text.empty(); ++i) {
        const size_t at = random() % text.size();
        switch (random() % 4) {
        case 0: text[at] = static_cast<char>(random()); break;
        case 1: text.erase(at, random() % 16); break;
        case 2:
            text.insert(at, std::string(1 + random() % 4, "\r\n\"<>;:,@%\\[]= \t{}"[random() % 18]));
            break;
        case 3: text.resize(at); break;
        }
    }
    return text;
}

void use_everything(const sip_message& message) {
    message.request_uri.parse();
    for (const from_to_spec* value : {&message.from, &message.to}) {
        value->parse();
        value->uri.parse();
        (void)value->angle_content();
        (void)(value->uri == message.request_uri);
    }
    for (const from_to_spec& value : message.contact) (void)value.angle_content();
    (void)message.get_header_set("Require", str::null, true, ',', true);
    (void)message.ntlm_buffer("1", 1, "r", "t", 3);
}

TEST(robustness, messages_from_the_network_never_break_the_parser_or_the_writer) {
    std::mt19937 random(20261229);
    const str destination = utils::compact_ip("192.0.2.1");
    for (int round = 0; round < 3000; ++round) {
        const std::string text = mutated(random, seeds[round % 2]);
        const sip_message message{str(text)};
        use_everything(message);
        const str written = message.serialize(destination, transport_type::udp);
        const sip_message again(written);
        use_everything(again);
        // What the writer sends is what a peer reads back.
        if (!message.call_id.contains("\r") && !message.call_id.contains("\n")) {
            EXPECT_EQ(again.call_id, message.call_id) << text;
        }
    }
}

TEST(robustness, stun_sdp_and_rules_take_any_bytes) {
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes(random() % 64, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        if (round % 2 && bytes.size() >= 4) bytes[2] = 0, bytes[3] = static_cast<char>(bytes.size() - 20);
        stun_packet packet;
        if (packet.parse(str(bytes))) {
            (void)packet.check_integrity("k");
            (void)packet.xor_adr(packet.get_xor_mapped_addr());
            (void)packet.serialize();
        }
        sdp body;
        body = str(bytes);
        (void)body.serialize();

        std::string rule = "!" + mutated(random, "^(\\+?1)?([0-9]{3})[-.]?([0-9]{3,}|[a-z]*)$") + "!\\1\\3!i";
        (void)eval_naptr_enum(str(mutated(random, "+1425-555-0100")), str(rule));
    }
}

} // namespace
