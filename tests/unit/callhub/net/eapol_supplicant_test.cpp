// The 802.1X supplicant against an authenticator played by the test, on the test's clock.
#include "callhub/net/eapol/eapol_frame.h"
#include "callhub/net/lldp/lldp.h"
#include "tests/unit/callhub/net/lldp_fixture.h"

namespace {

const str our_mac = from_hex("02564B000001");

str eapol_frame(int version, int type, const str& body) {
    return byte_writer()
        .bytes(str(eapol_multicast, 6))
        .bytes(from_hex("02AABBCCDDEE"))
        .u16(ethertype_eapol)
        .u8(version)
        .u8(type)
        .u16(body.length())
        .bytes(body)
        .result();
}

str eap(int code, int identifier, const str& rest = str()) {
    return byte_writer().u8(code).u8(identifier).u16(4 + rest.length()).bytes(rest).result();
}

str request(int identifier, int type, const str& data = str()) {
    return eap(eap_request, identifier, byte_writer().u8(type).bytes(data).result());
}

// What the base sent, from the EAPOL version byte on.
std::vector<str> eapol_sent(switch_port& port) {
    std::vector<str> payloads;
    for (const str& frame : port.frames(ethertype_eapol)) {
        EXPECT_EQ(frame.leftstr(14), str(eapol_multicast, 6) + our_mac + from_hex("888E"));
        payloads.push_back(frame.substr(14));
    }
    return payloads;
}

bool logged(const std::string& text) {
    for (int i = 0; i < log_len(); ++i)
        if (to_string(get_log_html(i)).find(text) != std::string::npos) return true;
    return false;
}

struct supplicant_test : lldp_fixture {
    supplicant_test() {
        ieee_802_1x_username = "abc";
        ieee_802_1x_password = "s3cret-pass";
        for (int& level : log_level) level = 9;
    }

    // The authenticator's frame, and what the base answered to it.
    std::vector<str> exchange(const str& frame) {
        port.send(frame);
        serve();
        return eapol_sent(port);
    }

    void started() {
        start();
        EXPECT_EQ(eapol_sent(port), std::vector<str>{from_hex("01010000")});
    }
};

TEST_F(supplicant_test,
       without_an_authenticator_three_starts_then_lldp_and_the_bring_up_three_seconds_later) {
    started();
    clock.advance_s(1);
    EXPECT_EQ(eapol_sent(port).size(), 1);
    clock.advance_s(1);
    EXPECT_EQ(eapol_sent(port).size(), 1);
    EXPECT_TRUE(port.frames(ethertype_lldp).empty());
    for (int second = 3; second <= 5; ++second) {
        clock.advance_s(1);
        EXPECT_EQ(port.frames(ethertype_lldp).size(), 1) << second;
    }
    EXPECT_TRUE(take_dhcp_calls().empty());
    clock.advance_s(1);
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0", "start6 velk0"}));
    EXPECT_TRUE(eapol_sent(port).empty());
}

TEST_F(supplicant_test, requests_are_answered_by_their_type) {
    started();
    const str challenge16 = from_hex("00112233445566778899AABBCCDDEEFF");
    const std::string expected_md5 =
        output_of("python3 -c \"import hashlib; print(hashlib.md5(bytes([9]) + b's3cret-pass' + "
                  "bytes.fromhex('00112233445566778899AABBCCDDEEFF')).hexdigest(), end='')\"");
    const struct {
        const char* what;
        str frame;
        std::vector<str> answers;
    } cases[] = {
        {"identity",
         eapol_frame(1, 0, request(7, eap_identity)),
         {from_hex("01000008 02 07 0008 01") + "abc"}},
        {"md5 with 16 bytes",
         eapol_frame(1, 0, request(9, eap_md5_challenge, str('\x10', 1) + challenge16)),
         {from_hex("01000016 02 09 0016 04 10") + from_hex(expected_md5)}},
        {"md5 with 8 bytes",
         eapol_frame(1, 0, request(10, eap_md5_challenge, from_hex("08 0011223344556677"))),
         {from_hex("01000006 02 0A 0006 04 00")}},
        {"type 13",
         eapol_frame(1, 0, request(11, 13, from_hex("20"))),
         {from_hex("01000006 02 0B 0006 03 04")}},
        {"type 25", eapol_frame(1, 0, request(12, 25)), {from_hex("01000006 02 0C 0006 03 04")}},
        {"notification",
         eapol_frame(1, 0, request(13, eap_notification) + str("hello")),
         {from_hex("01000005 02 0D 0005 02")}},
        {"nak is never asked for", eapol_frame(1, 0, request(14, eap_nak)), {}},
        {"a request without a type",
         eapol_frame(1, 0, eap(eap_request, 15)),
         {from_hex("01000006 02 0F 0006 03 04")}},
        {"version 2",
         eapol_frame(2, 0, request(16, eap_identity)),
         {from_hex("01000008 02 10 0008 01") + "abc"}},
        {"version 3",
         eapol_frame(3, 0, request(17, eap_identity)),
         {from_hex("01000008 02 11 0008 01") + "abc"}},
        {"two packets in one body",
         eapol_frame(1, 0, request(18, eap_identity) + request(19, 25)),
         {from_hex("01000008 02 12 0008 01") + "abc", from_hex("01000006 02 13 0006 03 04")}},
        {"a bad length ends the walk", eapol_frame(1, 0, from_hex("01 14 0003 01") + request(21, 25)), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange(c.frame), c.answers) << c.what;
    EXPECT_EQ(base().state, lldp::state_eap);
    EXPECT_FALSE(logged("s3cret-pass"));
}

TEST_F(supplicant_test, frames_that_are_no_eap_packet_change_nothing) {
    started();
    const str frames[] = {
        eapol_frame(0, 0, request(1, eap_identity)),             // no version 0
        eapol_frame(1, 3, request(1, eap_identity)),             // an EAPOL-Key
        eapol_frame(1, 0, request(1, eap_identity)).leftstr(20), // shorter than its body
        from_hex("0180C2000003 02AABBCCDDEE 888E 01"),           // no whole header
    };
    for (const str& frame : frames) EXPECT_TRUE(exchange(frame).empty());
    EXPECT_EQ(base().state, lldp::state_eapol_start);
    clock.advance_s(1);
    EXPECT_EQ(eapol_sent(port).size(), 1) << "the starts go on";
}

TEST_F(supplicant_test, success_or_failure_hands_over_to_lldp_from_its_first_tick) {
    for (const int code : {eap_success, eap_failure}) {
        base().stop();
        take_dhcp_calls();
        started();
        exchange(eapol_frame(1, 0, request(1, eap_identity)));
        port.send(eapol_frame(1, 0, eap(code, 1)));
        serve();
        EXPECT_EQ(base().state, lldp::state_lldp);
        EXPECT_EQ(port.frames(ethertype_lldp).size(), 1) << code;
        clock.advance_s(3);
        EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0", "start6 velk0"})) << code;
    }
    EXPECT_TRUE(logged("802.1X authentication done"));
    EXPECT_TRUE(logged("802.1X authentication failed"));
}

TEST_F(supplicant_test, an_authenticator_silent_in_mid_exchange_is_given_up_after_30_seconds) {
    started();
    exchange(eapol_frame(1, 0, request(1, eap_identity)));
    clock.advance_s(lldp::eap_silence_s - 1);
    EXPECT_TRUE(port.frames(ethertype_lldp).empty());
    EXPECT_TRUE(eapol_sent(port).empty()) << "no start while an exchange runs";
    clock.advance_s(1);
    EXPECT_EQ(port.frames(ethertype_lldp).size(), 1);
    clock.advance_s(3);
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0", "start6 velk0"}));
}

TEST_F(supplicant_test, a_reauthentication_after_the_bring_up_restarts_lldp_but_brings_nothing_up_twice) {
    started();
    clock.advance_s(6);
    EXPECT_EQ(take_dhcp_calls(), (std::vector<std::string>{"start4 velk0", "start6 velk0"}));
    port.frames(ethertype_lldp);
    exchange(eapol_frame(1, 0, request(40, eap_identity)));
    EXPECT_EQ(base().state, lldp::state_eap);
    clock.advance_s(lldp::eap_silence_s - 1);
    EXPECT_TRUE(port.frames(ethertype_lldp).empty()) << "no advertising while the exchange runs";
    port.send(eapol_frame(1, 0, eap(eap_success, 40)));
    serve();
    EXPECT_EQ(port.frames(ethertype_lldp).size(), 1);
    clock.advance_s(3);
    EXPECT_TRUE(take_dhcp_calls().empty());
}

TEST_F(supplicant_test, a_request_queued_before_the_link_went_down_brings_nothing_up) {
    started();
    base().stop();
    take_dhcp_calls();
    EXPECT_TRUE(exchange(eapol_frame(1, 0, request(1, eap_identity))).empty());
    EXPECT_FALSE(base().timer.active());
    clock.advance_s(lldp::eap_silence_s + 3);
    EXPECT_TRUE(port.frames(ethertype_lldp).empty());
    EXPECT_TRUE(take_dhcp_calls().empty());
}

TEST_F(supplicant_test, a_link_that_comes_back_begins_again_with_eapol_start) {
    started();
    clock.advance_s(6);
    take_dhcp_calls();
    base().stop();
    eapol_sent(port);
    port.frames(ethertype_lldp);
    base().start(base_interface);
    EXPECT_EQ(eapol_sent(port), std::vector<str>{from_hex("01010000")});
}

} // namespace
