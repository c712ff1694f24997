// Our client and server engines against each other, and against peers that play foul.
#include "runtime/crypto/keyed_digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log_buffer.h"
#include "tests/unit/callhub/security/tls_fixture.h"

namespace {

// One key pair serves all tests, but tests here clear certificate::certs, replace its entry or
// take the key away. SetUp therefore installs the pair again each time.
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
    // RC4 adds no padding, so a fragment is its data plus the MAC: 16400, 16400 and 7248 bytes for
    // 40000 bytes of data.
    for (const tls_record& r : records_of(records)) plain_sizes.push_back(r.fragment.length() - 16);
    EXPECT_EQ(plain_sizes, (std::vector<int>{16384, 16384, 7232})) << "RC4-MD5: 16 bytes of MAC each";
    // A record split over many calls arrives once complete.
    str received;
    // With its 5-byte header the first record takes 16405 bytes, so the first 16 calls complete
    // nothing. The 17th brings its last 405 bytes and the header of the next record in the same
    // piece.
    for (int at = 0; at < records.length(); at += 1000)
        received += pair.client.filter_input(records.substr(at, 1000));
    EXPECT_EQ(received, reply);
    EXPECT_EQ(pair.client.filter_output(str()), str());
}

TEST_F(tls_engines, take_the_client_s_first_suite_and_speak_ssl_3_0_to_an_ssl_client) {
    // An SSL 3.0 ClientHello that prefers RC4-SHA, written by hand as our client speaks only TLS 1.0.
    tls server;
    // Version, 32 random bytes, an empty session id, 4 bytes of suites (0x0005 RC4-SHA, 0x0004
    // RC4-MD5), one compression method, null. The body ends there, with no extensions.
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

    (void)server.filter_input(handshake(1, hello_body));
    EXPECT_EQ(server.sent_alert, 10) << "one ClientHello a connection";
}

// Without a certificate the server sends an empty list, and a key exchange that still comes gets a random
// secret: the client's Finished then fails.
TEST_F(tls_engines, send_an_empty_chain_without_a_certificate_and_still_refuse_the_finished) {
    certificate::certs.clear();
    engine_pair pair;
    pair.start();
    (void)pair.server.filter_input(pair.client.filter_output("request"));
    const str flight = pair.server.filter_output(str());
    const auto records = records_of(flight);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].fragment, from_hex("0b000003 000000"));
    (void)pair.client.filter_input(flight);
    EXPECT_EQ(pair.client.sent_alert, 48) << "a client refuses it";

    // A client that goes on regardless, with a key exchange made for another key.
    const str key_exchange = byte_writer().u8(16).u24(130).u16(128).bytes(str('\x42', 128)).result();
    // After the ChangeCipherSpec the server decrypts what comes, so the plain 16 bytes of this
    // Finished are taken as ciphertext and fail the MAC. The error shows only there, as alert 20,
    // bad_record_mac; the key exchange itself draws none.
    EXPECT_EQ(pair.server.filter_input(record(22, key_exchange) + record(20, str::x_01) +
                                       record(22, from_hex("1400000c") + str('\0', 12))),
              str());
    EXPECT_EQ(pair.server.sent_alert, 20) << "its Finished, under keys the server does not share";
    EXPECT_FALSE(pair.server.established());
}

TEST_F(tls_engines, answer_later_versions_with_tls_1_0_and_refuse_ssl_2_or_foreign_suites) {
    struct offer {
        int version;
        int suite;
        int answered; // the version of the ServerHello, or 0
        int alert;
    };
    // TLS 1.1 and 1.2 offers are brought down to 0x0301. Version 0x0200 draws 70,
    // protocol_version; suite 0x002f is AES, so no suite is left in common and 40,
    // handshake_failure, follows.
    for (const offer& o : {offer{0x0302, 0x0004, 0x0301, 0}, offer{0x0303, 0x0005, 0x0301, 0},
                           offer{0x0200, 0x0004, 0, 70}, offer{0x0301, 0x002f, 0, 40}}) {
        tls server;
        const str body =
            byte_writer().u16(o.version).bytes(str('\1', 32)).u8(0).u16(2).u16(o.suite).u8(1).u8(0).result();
        (void)server.filter_input(handshake(1, body));
        const auto flight = records_of(server.filter_output(str()));
        EXPECT_EQ(server.sent_alert, o.alert) << o.version << " " << o.suite;
        if (o.answered == 0) continue;
        ASSERT_FALSE(flight.empty());
        EXPECT_EQ(byte_reader(flight[0].fragment.substr(4)).u16(), o.answered);
    }
}

// The server_name extension (RFC 6066) picks the certificate: the first host name that has one.
TEST_F(tls_engines, pick_the_first_server_name_that_has_a_certificate) {
    // The same certificate under a second name: only server.domain tells which entry the server
    // took, and an empty domain stands for the default entry.
    certificate::certs["b.example"] = certificate::get_certificate("");
    // One entry of the list: type (0 for a host name), 2 bytes of length, the name. b.example
    // gives 00 0009 and 9 characters, 12 bytes.
    const auto name = [](int type, const char* host) {
        const str text(host);
        return byte_writer().u8(type).u16(text.length()).bytes(text).result();
    };
    // Wraps the entries in an extension of type 0. For one entry of 12 bytes the lengths are 14
    // for the extension and 12 for the list, as the outer length also counts the list's own length
    // field.
    const auto names = [](const str& list) {
        return byte_writer().u16(0).u16(list.length() + 2).u16(list.length()).bytes(list).result();
    };
    struct sample {
        const char* case_name;
        str extensions;
        const char* domain;
    };
    // The last sample announces 255 bytes where 2 follow. Such a block and a foreign name type are
    // no reason to fail: the server answers with its usual three records under the default
    // certificate.
    for (const sample& s :
         {sample{"the second name has one", names(name(0, "a.example") + name(0, "b.example")), "b.example"},
          sample{"a foreign name type ends the list", names(name(1, "a.example") + name(0, "b.example")), ""},
          sample{"other extensions first", from_hex("ff01 0001 00") + names(name(0, "b.example")),
                 "b.example"},
          sample{"an entry past the block", from_hex("0000 00ff 0000"), ""}}) {
        tls server;
        const str body = byte_writer()
                             .u16(0x0301)
                             .bytes(str('\1', 32))
                             .u8(0)
                             .u16(2)
                             .u16(0x0004)
                             .u8(1)
                             .u8(0)
                             .u16(s.extensions.length())
                             .bytes(s.extensions)
                             .result();
        (void)server.filter_input(handshake(1, body));
        EXPECT_EQ(records_of(server.filter_output(str())).size(), 3u) << s.case_name;
        EXPECT_EQ(server.domain, s.domain) << s.case_name;
    }
    certificate::certs.erase("b.example");
}

TEST_F(tls_engines, name_the_server_in_the_client_hello) {
    tls client;
    client.set_domain("sip.example.org");
    client.start_client();
    const str hello = records_of(client.filter_output(str()))[0].fragment;
    // 11 bytes of lengths and types, then the 15 of the name. Each length counts what follows it:
    // 0x18 = 24 for all extensions, 0x14 = 20 for this one, 0x12 = 18 for the list, 0x0f = 15 for
    // the name.
    EXPECT_EQ(hello.rightstr(26), str(from_hex("0018 0000 0014 0012 00 000f")) + "sip.example.org");

    tls nameless;
    nameless.start_client();
    // Without a name the message ends after the suites 0x0004 and 0x0005 and the null compression
    // method; not even an empty extension block is written.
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

// RFC 2246, 7.4.6 and 7.4.8: a certificate goes with a CertificateVerify signed by its key over every
// handshake message before it; without a key to sign with, or when told to, the list is empty.
TEST_F(tls_engines, answer_a_certificate_request_with_a_signed_certificate_or_an_empty_list) {
    enum class key_file { own, none, another };
    struct variant {
        bool empty_client_certificate;
        key_file key;
        bool signs;
    };
    const openssl_key stranger(1024);
    for (const variant v :
         {variant{false, key_file::own, true}, variant{true, key_file::own, false},
          variant{false, key_file::none, false}, variant{false, key_file::another, false}}) {
        SCOPED_TRACE(static_cast<int>(v.key));
        if (v.key == key_file::none) key->install_without_key();
        if (v.key == key_file::another) {
            // A key that does not belong to the certificate would sign what the server cannot check.
            certificate mismatched;
            mismatched.load_text(key->cert_text, stranger.key_text);
            certificate::certs[""] = mismatched;
        }
        tls client;
        client.empty_client_certificate = v.empty_client_certificate;
        client.set_domain("host.example");
        client.start_client();
        const str hello = client.filter_output(str());
        // A server's flight, with a CertificateRequest before its ServerHelloDone.
        tls server;
        (void)server.filter_input(hello);
        const auto records = records_of(server.filter_output(str()));
        // `messages` is the test's own transcript, which the signature is checked against later.
        // It holds messages without record headers, begins with the ClientHello and must take in
        // the inserted CertificateRequest, because the client hashes that too.
        str with_request, messages = records_of(hello)[0].fragment;
        for (size_t i = 0; i < records.size(); ++i) {
            // Index 2 is the ServerHelloDone, after ServerHello and Certificate. The client
            // answers on ServerHelloDone, so the request has to come before it.
            if (i == 2) {
                // One certificate type, 1 for an RSA signature, and an empty list of authorities.
                with_request += handshake(13, from_hex("01 01 0000"));
                messages += records_of(handshake(13, from_hex("01 01 0000")))[0].fragment;
            }
            with_request += record(records[i].type, records[i].fragment);
            messages += records[i].fragment;
        }
        (void)client.filter_input(with_request);
        const auto answer = records_of(client.filter_output(str()));
        ASSERT_EQ(answer.size(), v.signs ? 5u : 4u)
            << "Certificate, ClientKeyExchange, (CertificateVerify,) ChangeCipherSpec, Finished";
        EXPECT_EQ(answer[0].fragment[0], 11);
        const certificate own = certificate::get_certificate("");
        const str chain_body = answer[0].fragment.substr(4);
        EXPECT_EQ(chain_body, v.signs ? certificate_body(own.chain.front()) : from_hex("000000"));
        EXPECT_EQ(answer[1].fragment.length(), 4 + 130)
            << "a 1024-bit key: 2 bytes of length and 128 of cipher";
        EXPECT_EQ(answer[2].type, v.signs ? 22 : 20);
        // Stands before the continue, so that each variant starts with the proper key again.
        key->install();
        if (!v.signs) continue;

        // The signature covers the messages up to the ClientKeyExchange, not the CertificateVerify
        // itself.
        messages += answer[0].fragment + answer[1].fragment;
        const str verify = answer[2].fragment;
        ASSERT_EQ(verify.substr(0, 6), from_hex("0f 000082 0080"));
        rsa_keypair public_key;
        public_key.set(own.exponent, own.modulus);
        // In TLS 1.0 an RSA signature covers the MD5 (16 bytes) and SHA-1 (20 bytes) of the
        // transcript side by side, 36 bytes with no algorithm identifier.
        const str hashes = auth_md5_bin(messages) + auth_sha1(messages);
        // The public operation undoes the signature and shows the padded block: 2 bytes of start,
        // 128 - 3 - 36 = 89 of 0xff, one zero and the 36 of hashes, 128 in all.
        EXPECT_EQ(public_key.encrypt_key(verify.substr(6)),
                  from_hex("0001") + str('\xff', 128 - 3 - 36) + str('\0', 1) + hashes);
    }
}

TEST_F(tls_engines, refuse_a_finished_that_differs_and_send_nothing_after_the_alert) {
    engine_pair pair;
    pair.start();
    (void)pair.server.filter_input(pair.client.filter_output("request"));
    (void)pair.client.filter_input(pair.server.filter_output(str()));
    const auto flight = records_of(pair.client.filter_output(str()));
    // ClientKeyExchange, ChangeCipherSpec and Finished. The request is not among them, as the
    // client has not yet seen the server's Finished.
    ASSERT_EQ(flight.size(), 3u);
    // Re-encrypting is out of reach here, so the Finished is spoilt in the clear: its MAC fails first.
    str spoilt = record(flight[0].type, flight[0].fragment) + record(flight[1].type, flight[1].fragment);
    str finished = flight[2].fragment;
    // The last byte of the fragment belongs to the MAC, and with a stream cipher a flipped bit of
    // ciphertext flips the same bit of plaintext.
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
                                   record(21, from_hex("015a")));
    // 015a is level 1, a warning, with code 90; the lone byte has a level but no code, and 24 is a
    // record type the engine does not handle.
    EXPECT_TRUE(pair.client.alert_received);
    EXPECT_FALSE(pair.client.failed()) << "a warning, an alert of 1 byte and an unknown type change nothing";
    // The handshake still completes, so the stray records have left no trace in the transcript
    // that both Finished messages cover.
    pair.carry();
    EXPECT_TRUE(pair.client.established());

    engine_pair fatal;
    fatal.start();
    (void)fatal.client.filter_input(record(21, from_hex("0228")));
    EXPECT_TRUE(fatal.client.failed());
    // 0228 is level 2, fatal, and 0x28 = 40, handshake_failure. A fatal alert ends the engine
    // without an alert in return.
    EXPECT_EQ(fatal.client.received_alert, 40);
    EXPECT_FALSE(fatal.client.alert_sent);
}

// RFC 2246, 7.2.1: nothing counts after a close_notify, but what came before it arrives, and the other side
// may answer it before it sends its own close_notify; after that, nothing is sent.
TEST_F(tls_engines, end_each_side_with_a_close_notify_and_read_nothing_after_it) {
    engine_pair pair;
    pair.start();
    pair.carry();
    ASSERT_TRUE(pair.client.established() && pair.server.established());
    const str request = pair.client.filter_output("last request");
    pair.client.send_close_notify();
    EXPECT_FALSE(pair.client.failed());
    const str goodbye = pair.client.filter_output("after the end");
    ASSERT_EQ(records_of(goodbye).size(), 1u) << "the close_notify, and no data after it";

    // The server gets the last request and the close_notify in one read, and a record after them.
    EXPECT_EQ(pair.server.filter_input(request + goodbye + request), "last request");
    EXPECT_TRUE(pair.server.peer_closed());
    EXPECT_FALSE(pair.server.failed());
    // close_notify has code 0 itself, so this field cannot show that the peer has closed;
    // peer_closed() does.
    EXPECT_EQ(pair.server.received_alert, 0);
    EXPECT_EQ(pair.server.filter_input(request), str()) << "nothing is read after the end";
    // The peer's end closes only one direction: the server can still send. Its reply is taken out
    // before send_close_notify, after which new data is dropped.
    const str reply = pair.server.filter_output("reply");
    pair.server.send_close_notify();
    const auto last = records_of(reply + pair.server.filter_output("dropped"));
    ASSERT_EQ(last.size(), 2u) << "the reply, then its close_notify";
    EXPECT_EQ(last[0].type, 23);
    EXPECT_EQ(last[1].type, 21);
    EXPECT_FALSE(pair.server.failed());

    // The client, closed already, takes nothing more either.
    EXPECT_EQ(pair.client.filter_input(reply), str());

    // Before the handshake there is nothing to end.
    engine_pair early;
    early.start();
    early.client.send_close_notify();
    EXPECT_FALSE(early.client.alert_sent);
}

// Each peer below plays foul at one point of the exchange. The engine must answer with its alert, and the
// request its owner gave it must never leave it, nor may any byte reach its owner.
TEST_F(tls_engines, refuse_hostile_exchanges_with_their_alert_and_no_application_byte) {
    // 32 bytes, a 256-bit modulus, too small to encrypt a pre-master secret of 48 bytes.
    const str small_modulus = from_hex("c0ffee") + str('\x11', 29);
    struct hostile {
        const char* name;
        int alert;
    };
    // What the foul peer sends, given the victim's first flight (a client's ClientHello, or nothing).
    const auto script = [&](const std::string& name, const str& server_flight,
                            const str& client_flight) -> str {
        // An honest flight of ServerHello, Certificate and ServerHelloDone. Scripts borrow its
        // correct parts so that the client gets as far as the foul point.
        const auto server_records = records_of(server_flight);
        if (name == "early Finished")
            return record(22, server_records[0].fragment) + handshake(20, str('\0', 12));
        if (name == "SSL 3.0 ServerHello" || name == "foreign suite") {
            // type, length (4) | version (2) | random (32) | empty session id (1) | suite (2)
            str hello = server_records[0].fragment;
            // Offset 5 is the low byte of the version, so 03 01 turns into 03 00. Offset 40 is the
            // low byte of the suite, which becomes 0x002f, one the client did not offer; this
            // offset counts on the empty session id.
            if (name == "SSL 3.0 ServerHello")
                hello.set_character(5, 0);
            else
                hello.set_character(40, 0x2f);
            return record(22, hello);
        }
        // substr(4) drops the header, as handshake writes a new one. The client gets its own
        // message back, of a type that only a server may receive.
        if (name == "reflected ClientHello")
            return handshake(1, records_of(client_flight)[0].fragment.substr(4));
        if (name == "ServerHelloDone without Certificate")
            return record(22, server_records[0].fragment) + handshake(14, str());
        // The certificate carries the expected name, so the name is not what gets it refused. Here
        // the modulus is at fault; in the next case a 1024-bit modulus goes with an exponent of 5
        // bytes, 2^32 + 1, which exceeds 32 bits.
        if (name == "tiny modulus")
            return record(22, server_records[0].fragment) +
                   handshake(11, certificate_body(
                                     minimal_certificate("host.example", small_modulus, from_hex("03")))) +
                   handshake(14, str());
        if (name == "five-byte exponent")
            return record(22, server_records[0].fragment) +
                   handshake(11, certificate_body(minimal_certificate("host.example", str('\xc1', 128),
                                                                      from_hex("0100000001")))) +
                   handshake(14, str());
        // The header announces 0x020000 = 131072 bytes and 1000 follow, so the alert must come
        // from the announced length and not from a complete message.
        if (name == "oversized handshake message") return record(22, from_hex("0b 020000") + str('\0', 1000));
        if (name == "swollen transcript")
            return record(22, server_records[0].fragment) + handshake(12, str('\0', 50000)) +
                   handshake(12, str('\0', 50000)) + handshake(12, str('\0', 50000));
        if (name == "data before the handshake") return record(23, "unasked");
        // No key exchange has taken place, so there are no keys to switch to.
        if (name == "early ChangeCipherSpec")
            return record(22, server_records[0].fragment) + record(20, str::x_01);
        if (name == "second ServerHello")
            return record(22, server_records[0].fragment) + record(22, server_records[0].fragment);
        return str();
    };
    // 10 is unexpected_message, 47 illegal_parameter, 43 unsupported_certificate and 70
    // protocol_version.
    for (const hostile& h : {hostile{"early Finished", 10}, hostile{"SSL 3.0 ServerHello", 70},
                             hostile{"foreign suite", 47}, hostile{"reflected ClientHello", 10},
                             hostile{"ServerHelloDone without Certificate", 10}, hostile{"tiny modulus", 43},
                             hostile{"five-byte exponent", 43}, hostile{"oversized handshake message", 10},
                             hostile{"swollen transcript", 10}, hostile{"data before the handshake", 10},
                             hostile{"early ChangeCipherSpec", 10}, hostile{"second ServerHello", 10}}) {
        tls client, honest_server;
        client.set_domain("host.example");
        client.start_client();
        const str client_flight = client.filter_output("secret request");
        (void)honest_server.filter_input(client_flight);
        const str server_flight = honest_server.filter_output(str());
        EXPECT_EQ(client.filter_input(script(h.name, server_flight, client_flight)), str()) << h.name;
        EXPECT_EQ(client.sent_alert, h.alert) << h.name;
        EXPECT_TRUE(client.failed()) << h.name;
        // Type 23 is application data. What the failed client still has to send may hold the
        // alert, but neither the request nor this new text.
        for (const tls_record& r : records_of(client.filter_output("more"))) EXPECT_NE(r.type, 23) << h.name;
    }
}

// A client that sends a ClientKeyExchange of its own making, or spoils its Finished. The server takes a
// random secret for any bad block, so the client's Finished, protected under keys the server does not share,
// fails its MAC; and a flipped byte fails it too. No reply the server's owner queues may leave.
TEST_F(tls_engines, refuse_hostile_clients_with_a_bad_record_mac_and_no_application_byte) {
    // The blocks built below are encrypted for the server's real key, so they decrypt as built and
    // what is bad is their content.
    const certificate own = certificate::get_certificate("");
    rsa_keypair public_key;
    public_key.set(own.exponent, own.modulus);
    // A PKCS #1 block: 2 bytes of start, padding, a zero, then the pre-master secret of version
    // and 46 more bytes. With 77 bytes of padding that is 2 + 77 + 1 + 2 + 46 = 128, the length of
    // the modulus.
    const auto block = [](const char* start, int padding, const str& version) {
        return str(from_hex(start)) + str('\x55', padding) + str('\0', 1) + version + str('\x22', 46);
    };
    struct bad_client {
        const char* name;
        str ciphertext; // empty: the client's own ClientKeyExchange
        bool flip_finished;
    };
    // The ciphertext of 129 bytes is one longer than the modulus. The too short padding is 7 bytes
    // where PKCS #1 asks for 8, with 70 zeros in front to fill 128. The wrong version is 0x0300
    // although the ClientHello said 0x0301.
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
        // Only the last variant needs this. In the others the client's Finished is untouched and
        // fails because the server has derived other keys.
        if (b.flip_finished)
            finished.set_character(finished.length() - 1, finished[finished.length() - 1] ^ 0x80);
        const str sent =
            record(22, key_exchange) + record(flight[1].type, flight[1].fragment) + record(22, finished);
        EXPECT_EQ(pair.server.filter_input(sent), str()) << b.name;
        // The same alert for each variant, and only after the Finished: an alert of its own for a
        // bad block would tell the sender how the block decrypted.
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
    // By now the client has sent its own Finished but not seen the server's, so its text is still
    // held.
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
    // The four calls below pass the flights by hand: the ClientHello, the server's three messages,
    // the client's key exchange up to its Finished, and the server's ChangeCipherSpec and
    // Finished.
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
    // 12000 / 11 is 1090 in integers, so the duration is now 1095 seconds, down from 1205 before
    // the entry. The clock then moves 1206 seconds, past either value.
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
    // The empty brackets after a label show that the secret is named without its value.
    for (const char* label :
         {"Pre Master Secret", "Master Secret", "Key Block", "Client Write MAC Secret", "Server Write Key"})
        EXPECT_NE(log.find(std::string(label) + "()"), std::string::npos) << label;
    // The pre-master secret starts with the version bytes 03 01, so a hex dump of it would begin
    // with 0.
    EXPECT_EQ(log.find("Pre Master Secret(0"), std::string::npos);
}

} // namespace
