// Our client and server engines against each other, and against peers that play foul.
#include "runtime/crypto/keyed_digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log_buffer.h"
#include "tests/unit/callhub/security/tls_fixture.h"

namespace {

class tls_engines : public testing::Test {
protected:
    static void SetUpTestSuite() { key = new openssl_key(1024); }
    static void TearDownTestSuite() { delete key; }
    void SetUp() override { key->install(); }

    static openssl_key* key;
};

openssl_key* tls_engines::key = nullptr;

TEST_F(tls_engines, carry_data_both_ways_in_records_of_at_most_16384_bytes) {
    engine_pair pair;
    pair.start();
    const str request = utils::generate_randstr(40000);
    const str hello = pair.client.filter_output(request);
    EXPECT_EQ(records_of(hello).size(), 1u) << "only the ClientHello, yet";
    (void)pair.server.filter_input(hello);
    pair.carry();
    ASSERT_TRUE(pair.client.established());
    ASSERT_TRUE(pair.server.established());
    EXPECT_EQ(pair.server_received, request);
    EXPECT_EQ(pair.server.domain, "") << "no certificate is registered under the name";
    EXPECT_EQ(pair.client.server_certificate.common_name, "host.example");

    const str reply = utils::generate_randstr(40000);
    const str records = pair.server.filter_output(reply);
    std::vector<int> plain_sizes;
    for (const tls_record& r : records_of(records)) plain_sizes.push_back(r.fragment.length() - 16);
    EXPECT_EQ(plain_sizes, (std::vector<int>{16384, 16384, 7232})) << "RC4-MD5: 16 bytes of MAC each";
    // A record split over many calls arrives once complete.
    str received;
    for (int at = 0; at < records.length(); at += 1000)
        received += pair.client.filter_input(records.substr(at, 1000));
    EXPECT_EQ(received, reply);
    EXPECT_EQ(pair.client.filter_output(str()), str());
}

TEST_F(tls_engines, take_the_client_s_first_suite_and_speak_ssl_3_0_to_an_ssl_client) {
    // An SSL 3.0 ClientHello that prefers RC4-SHA, written by hand as our client speaks only TLS 1.0.
    tls server;
    const str hello_body = byte_writer()
                               .u16(0x0300)
                               .bytes(utils::generate_randstr(32))
                               .u8(0)
                               .u16(4)
                               .u16(0x0005)
                               .u16(0x0004)
                               .u8(1)
                               .u8(0)
                               .result();
    (void)server.filter_input(handshake(1, hello_body));
    const auto flight = records_of(server.filter_output(str()));
    ASSERT_EQ(flight.size(), 3u);
    byte_reader hello(flight[0].fragment);
    hello.skip(4);
    EXPECT_EQ(hello.u16(), 0x0300);
    hello.skip(32);
    EXPECT_EQ(hello.u8(), 0) << "no session id while the cache is off";
    EXPECT_EQ(hello.u16(), 0x0005);
    EXPECT_EQ(server.version, from_hex("0300"));
}

TEST_F(tls_engines, answer_later_versions_with_tls_1_0_and_refuse_ssl_2) {
    for (const auto& [offered, answered] : {std::pair{0x0302, 0x0301}, {0x0303, 0x0301}, {0x0200, 0}}) {
        tls server;
        const str body =
            byte_writer().u16(offered).bytes(str('\1', 32)).u8(0).u16(2).u16(4).u8(1).u8(0).result();
        (void)server.filter_input(handshake(1, body));
        const auto flight = records_of(server.filter_output(str()));
        if (answered == 0) {
            EXPECT_EQ(server.sent_alert, 70);
            continue;
        }
        ASSERT_FALSE(flight.empty());
        EXPECT_EQ(byte_reader(flight[0].fragment.substr(4)).u16(), answered);
    }
}

TEST_F(tls_engines, name_the_server_in_the_client_hello) {
    tls client;
    client.set_domain("sip.example.org");
    client.start_client();
    const str hello = records_of(client.filter_output(str()))[0].fragment;
    EXPECT_EQ(hello.rightstr(26), str(from_hex("0018 0000 0014 0012 00 000f")) + "sip.example.org");

    tls nameless;
    nameless.start_client();
    EXPECT_TRUE(records_of(nameless.filter_output(str()))[0].fragment.ends_with(
        from_hex("00040004000501 00").view()));
}

TEST_F(tls_engines, check_the_server_name_without_regard_to_case) {
    engine_pair pair;
    pair.start("HOST.Example");
    pair.carry();
    EXPECT_TRUE(pair.client.established());

    engine_pair wrong;
    wrong.start("other.example");
    (void)wrong.server.filter_input(wrong.client.filter_output("request"));
    wrong.carry();
    EXPECT_EQ(wrong.client.sent_alert, 46);
    EXPECT_EQ(wrong.server_received, "");
}

TEST_F(tls_engines, answer_a_certificate_request_with_an_empty_or_the_default_chain) {
    for (const bool empty : {true, false}) {
        tls client;
        client.empty_client_certificate = empty;
        client.set_domain("host.example");
        client.start_client();
        const str hello = client.filter_output(str());
        // A server's flight, with a CertificateRequest before its ServerHelloDone.
        tls server;
        (void)server.filter_input(hello);
        const str flight = server.filter_output(str());
        const auto records = records_of(flight);
        str with_request;
        for (size_t i = 0; i < records.size(); ++i) {
            if (i == 2) with_request += handshake(13, from_hex("01 01 0000"));
            with_request += record(records[i].type, records[i].fragment);
        }
        (void)client.filter_input(with_request);
        const auto answer = records_of(client.filter_output(str()));
        ASSERT_EQ(answer.size(), 4u) << "Certificate, ClientKeyExchange, ChangeCipherSpec, Finished";
        EXPECT_EQ(answer[0].fragment[0], 11);
        const str chain_body = answer[0].fragment.substr(4);
        if (empty)
            EXPECT_EQ(chain_body, from_hex("000000"));
        else
            EXPECT_EQ(chain_body.length(), 6 + certificate::get_certificate("").chain.front().length());
        EXPECT_EQ(answer[1].fragment.length(), 4 + 130)
            << "a 1024-bit key: 2 bytes of length and 128 of cipher";
    }
}

TEST_F(tls_engines, refuse_a_finished_that_differs_and_send_nothing_after_the_alert) {
    engine_pair pair;
    pair.start();
    (void)pair.server.filter_input(pair.client.filter_output("request"));
    (void)pair.client.filter_input(pair.server.filter_output(str()));
    const auto flight = records_of(pair.client.filter_output(str()));
    ASSERT_EQ(flight.size(), 3u);
    // Re-encrypting is out of reach here, so the Finished is spoilt in the clear: its MAC fails first.
    str spoilt = record(flight[0].type, flight[0].fragment) + record(flight[1].type, flight[1].fragment);
    str finished = flight[2].fragment;
    finished.set_character(finished.length() - 1, finished[finished.length() - 1] ^ 1);
    spoilt += record(22, finished);
    EXPECT_EQ(pair.server.filter_input(spoilt), str());
    EXPECT_EQ(pair.server.sent_alert, 20);
    EXPECT_TRUE(pair.server.failed());
    const auto alert = records_of(pair.server.filter_output("reply"));
    ASSERT_EQ(alert.size(), 2u) << "its ChangeCipherSpec and the alert";
    EXPECT_EQ(alert[1].type, 21);
    EXPECT_EQ(pair.server.filter_output("more"), str());
    EXPECT_EQ(pair.server.filter_input(record(23, "late")), str());
}

TEST_F(tls_engines, treat_alerts_by_their_level) {
    engine_pair pair;
    pair.start();
    (void)pair.server.filter_input(pair.client.filter_output(str()));
    (void)pair.client.filter_input(record(21, str::x_01) + record(24, "heartbeat") +
                                   record(21, from_hex("0100")));
    EXPECT_TRUE(pair.client.alert_received);
    EXPECT_FALSE(pair.client.failed()) << "a warning, an alert of 1 byte and an unknown type change nothing";
    pair.carry();
    EXPECT_TRUE(pair.client.established());

    engine_pair fatal;
    fatal.start();
    (void)fatal.client.filter_input(record(21, from_hex("0228")));
    EXPECT_TRUE(fatal.client.failed());
    EXPECT_EQ(fatal.client.received_alert, 40);
    EXPECT_FALSE(fatal.client.alert_sent);
}

// Each peer below plays foul at one point of the exchange. The engine must answer with its alert, and the
// request its owner gave it must never leave it, nor may any byte reach its owner.
TEST_F(tls_engines, refuse_hostile_exchanges_with_their_alert_and_no_application_byte) {
    const certificate own = certificate::get_certificate("");
    const str small_modulus = from_hex("c0ffee") + str('\x11', 29);
    struct hostile {
        const char* name;
        bool against_client;
        int alert;
    };
    // What the foul peer sends, given the victim's first flight (a client's ClientHello, or nothing).
    const auto script = [&](const std::string& name, const str& server_flight,
                            const str& client_flight) -> str {
        const auto server_records = records_of(server_flight);
        if (name == "early Finished")
            return record(22, server_records[0].fragment) + handshake(20, str('\0', 12));
        if (name == "reflected ClientHello")
            return handshake(1, records_of(client_flight)[0].fragment.substr(4));
        if (name == "ServerHelloDone without Certificate")
            return record(22, server_records[0].fragment) + handshake(14, str());
        if (name == "tiny modulus")
            return record(22, server_records[0].fragment) +
                   handshake(11, certificate_body(
                                     minimal_certificate("host.example", small_modulus, from_hex("03")))) +
                   handshake(14, str());
        if (name == "oversized handshake message") return record(22, from_hex("0b 020000") + str('\0', 1000));
        if (name == "data before the handshake") return record(23, "unasked");
        if (name == "early ChangeCipherSpec")
            return record(22, server_records[0].fragment) + record(20, str::x_01);
        if (name == "second ServerHello")
            return record(22, server_records[0].fragment) + record(22, server_records[0].fragment);
        return str();
    };
    for (const hostile& h :
         {hostile{"early Finished", true, 10}, hostile{"reflected ClientHello", true, 10},
          hostile{"ServerHelloDone without Certificate", true, 10}, hostile{"tiny modulus", true, 43},
          hostile{"oversized handshake message", true, 10}, hostile{"data before the handshake", true, 10},
          hostile{"early ChangeCipherSpec", true, 10}, hostile{"second ServerHello", true, 10}}) {
        tls client, honest_server;
        client.set_domain("host.example");
        client.start_client();
        const str client_flight = client.filter_output("secret request");
        (void)honest_server.filter_input(client_flight);
        const str server_flight = honest_server.filter_output(str());
        EXPECT_EQ(client.filter_input(script(h.name, server_flight, client_flight)), str()) << h.name;
        EXPECT_EQ(client.sent_alert, h.alert) << h.name;
        EXPECT_TRUE(client.failed()) << h.name;
        for (const tls_record& r : records_of(client.filter_output("more"))) EXPECT_NE(r.type, 23) << h.name;
    }
    (void)own;
}

// A client that sends a ClientKeyExchange of its own making, or spoils its Finished. The server takes a
// random secret for any bad block, so the client's Finished, protected under keys the server does not share,
// fails its MAC; and a flipped byte fails it too. No reply the server's owner queues may leave.
TEST_F(tls_engines, refuse_hostile_clients_with_a_bad_record_mac_and_no_application_byte) {
    const certificate own = certificate::get_certificate("");
    rsa_keypair public_key;
    public_key.set(own.exponent, own.modulus);
    const auto block = [](const char* start, int padding, const str& version) {
        return str(from_hex(start)) + str('\x55', padding) + str('\0', 1) + version + str('\x22', 46);
    };
    struct bad_client {
        const char* name;
        str ciphertext; // empty: the client's own ClientKeyExchange
        bool flip_finished;
    };
    for (const bad_client& b :
         {bad_client{"oversized ciphertext", str('\x01', 129), false},
          bad_client{"bad padding: block type 1", public_key.encrypt_key(block("0001", 77, from_hex("0301"))),
                     false},
          bad_client{"bad padding: too short",
                     public_key.encrypt_key(str('\0', 70) + block("0002", 7, from_hex("0301"))), false},
          bad_client{"wrong version in the block",
                     public_key.encrypt_key(block("0002", 77, from_hex("0300"))), false},
          bad_client{"flipped MAC", str(), true}}) {
        engine_pair pair;
        pair.start();
        (void)pair.server.filter_input(pair.client.filter_output("secret request"));
        (void)pair.client.filter_input(pair.server.filter_output("secret reply"));
        auto flight = records_of(pair.client.filter_output(str()));
        ASSERT_EQ(flight.size(), 3u);
        str key_exchange = flight[0].fragment;
        if (!b.ciphertext.empty())
            key_exchange = byte_writer()
                               .u8(16)
                               .u24(b.ciphertext.length() + 2)
                               .u16(b.ciphertext.length())
                               .bytes(b.ciphertext)
                               .result();
        str finished = flight[2].fragment;
        if (b.flip_finished)
            finished.set_character(finished.length() - 1, finished[finished.length() - 1] ^ 0x80);
        const str sent =
            record(22, key_exchange) + record(flight[1].type, flight[1].fragment) + record(22, finished);
        EXPECT_EQ(pair.server.filter_input(sent), str()) << b.name;
        EXPECT_EQ(pair.server.sent_alert, 20) << b.name;
        EXPECT_FALSE(pair.server.established()) << b.name;
        for (const tls_record& r : records_of(pair.server.filter_output("more")))
            EXPECT_NE(r.type, 23) << b.name;
    }
}

TEST_F(tls_engines, hold_data_until_the_peer_s_finished_is_verified) {
    engine_pair pair;
    pair.start();
    (void)pair.server.filter_input(pair.client.filter_output("early"));
    (void)pair.client.filter_input(pair.server.filter_output("server early"));
    const str flight = pair.client.filter_output(str());
    for (const tls_record& r : records_of(flight)) EXPECT_NE(r.type, 23);
    pair.server_received += pair.server.filter_input(flight);
    pair.carry();
    EXPECT_EQ(pair.server_received, "early");
    EXPECT_EQ(pair.client_received, "server early");
}

TEST_F(tls_engines, resume_cached_sessions_only_when_the_cache_is_on) {
    EXPECT_EQ(tls::get_session_duration(), 1205);
    test_clock clock;
    // A first handshake that a cache-enabled server stores.
    tls server;
    server.session_caching = true;
    tls client;
    client.set_domain("host.example");
    client.start_client();
    (void)server.filter_input(client.filter_output(str()));
    (void)client.filter_input(server.filter_output(str()));
    (void)server.filter_input(client.filter_output(str()));
    (void)client.filter_input(server.filter_output(str()));
    ASSERT_TRUE(client.established());
    ASSERT_EQ(tls::sessions.size(), 1);
    EXPECT_EQ(tls::get_session_duration(), 12000 / 11 + 5);
    clock.advance_s(1206);
    EXPECT_EQ(tls::sessions.size(), 0) << "the entry expires";
}

// The trace names each step, and each secret by its label alone.
TEST_F(tls_engines, trace_the_handshake_without_a_byte_of_any_secret) {
    log_level[LOG_TLS] = 9;
    run_daemon = true;
    engine_pair pair;
    pair.client.log_prefix = "SIP sip.example: ";
    pair.start();
    pair.carry();
    ASSERT_TRUE(pair.client.established());
    std::string log;
    for (int i = 0; i < log_len(); ++i) log += to_string(get_log_html(i));
    EXPECT_NE(log.find("SIP sip.example: send_client_hello("), std::string::npos);
    for (const char* label :
         {"Pre Master Secret", "Master Secret", "Key Block", "Client Write MAC Secret", "Server Write Key"})
        EXPECT_NE(log.find(std::string(label) + "()"), std::string::npos) << label;
    EXPECT_EQ(log.find("Pre Master Secret(0"), std::string::npos);
}

} // namespace
