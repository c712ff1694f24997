/*
 * Drives the SIP transport from both ends within one process: datagrams under a clock moved by
 * hand, masked traces on plain strings, and stream connections over socket pairs or loopback TCP.
 * The retransmission tests send a request and note the clock times at which copies reach a UDP
 * peer. Most stream tests place an entry in the global sip_tcp_connections, feed it bytes through
 * recv_raw and read the replies from its output buffer, before any socket is written. Those that
 * need the sockets run passes of the main loop instead. Events that leave no other trace are
 * looked for in the log, which has to be cleared and its level raised beforehand.
 */
#include <poll.h>
#include <sys/socket.h>

#include "callhub/identity/registration.h"
#include "runtime/log/log_buffer.h"
#include "runtime/loop/select_set.h"
#include "tests/unit/callhub/security/tls_fixture.h"
#include "tests/unit/callhub/sip/transport_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string whole_log() {
    std::string text;
    for (int i = 0; i < log_len(); ++i) text += to_string(get_log_html(i));
    return text;
}

// Counts without overlap, since the search goes on after each match: "aa" is found twice in
// "aaaa". The part must not be empty, as the search would then never move on.
int count_in(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

class retransmission : public transport_test {
protected:
    retransmission() {
        log_clear();
        log_level[LOG_GENERAL] = 9;
    }

    // When the peer got each copy, in ms after the first, watched every 100 ms up to the limit.
    std::vector<int> arrivals(int limit_ms) {
        // The peer is drained before the clock moves, so a copy sent before the call counts as 0,
        // and one sent during the step from 400 to 500 counts as 500. Two copies within one step
        // give the same time twice. On return the clock stands 100 ms past the limit.
        std::vector<int> times;
        for (int t = 0; t <= limit_ms; t += 100) {
            for (size_t n = peer.drain().size(); n > 0; --n) times.push_back(t);
            clock.advance_ms(100);
        }
        return times;
    }

    std::string hop() const { return "sip:200@127.0.0.1:" + std::to_string(peer.port()); }

    test_clock clock;
    udp_peer peer;
};

TEST_F(retransmission, of_an_invite_doubles_from_t1_and_ends_in_a_local_408) {
    sip_message invite = outgoing_request(m_invite, hop());
    send_packet(invite);
    // T1 is 500 ms and each gap is twice the last: 500, 1000, 2000, 4000, 8000, 16000. The next
    // copy would be due at 63500, but the transaction ends after 64 times T1, at 32000. Watching
    // until 40000 shows that nothing follows.
    EXPECT_EQ(arrivals(40000), (std::vector<int>{0, 500, 1500, 3500, 7500, 15500, 31500}));
    EXPECT_FALSE(invite.retransmit_timer.active());
    // The timeout is handled as a response, and no owner in this test claims it, so this line is
    // the sign that it was made.
    EXPECT_THAT(whole_log(), HasSubstr("No request found for response with Call-ID transport-test@velk"));
}

TEST_F(retransmission, of_other_requests_levels_off_at_t2_and_ack_goes_once) {
    sip_message options = outgoing_request(m_options, hop());
    send_packet(options);
    // The gaps double only up to T2, which is 4000 ms, and then stay: 3500, 7500, 11500 and so on.
    // After 31500 the next copy would be due at 35500, past the end of the transaction at 32000.
    EXPECT_EQ(arrivals(33000),
              (std::vector<int>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));

    sip_message ack = outgoing_request(m_ack, hop());
    send_packet(ack);
    // No response ever answers an ACK, so there is nothing to wait for: one copy goes out and no
    // transaction timer runs.
    EXPECT_EQ(arrivals(5000), (std::vector<int>{0}));
    EXPECT_FALSE(ack.transaction_timer.active());
}

TEST_F(retransmission, stops_when_the_owner_completes_and_a_resend_starts_anew) {
    sip_message options = outgoing_request(m_options, hop());
    send_packet(options);
    const str first_branch = options.branch;
    // The copies at 0 and 500. The clock has moved 700 ms by now, and the old schedule would send
    // its next copy at 1500.
    EXPECT_EQ(arrivals(600).size(), 2u);
    send_packet(options);
    // Sending the same object again makes a new transaction, and the new branch keeps a late
    // answer to the first from matching the second.
    EXPECT_NE(options.branch, first_branch);
    const auto got = peer.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], HasSubstr(to_string(options.branch)));
    EXPECT_THAT(got[0], HasSubstr(";rport"));

    // An owner ends a request with these two steps. The transaction timer is not cleared here, so
    // the check of the log below also shows that a completed request gets no local 408 when its
    // time runs out.
    options.completed = true;
    options.retransmit_timer.clear();
    EXPECT_TRUE(arrivals(40000).empty());
    EXPECT_THAT(whole_log(), Not(HasSubstr("No request found")));
}

TEST_F(retransmission, reuses_a_destination_socket_and_closes_it_after_64_t1) {
    sip_message first = outgoing_request(m_options, hop());
    send_packet(first);
    first.completed = true;
    first.retransmit_timer.clear();
    ASSERT_EQ(sip_udp_connections.size(), 1);
    // Kept as a number, to compare with the second request's socket. It must not be the shared
    // listening socket, since each destination gets one of its own.
    const int socket = first.socket;
    EXPECT_NE(socket, int(fd_sip_udp4));

    sip_message second = outgoing_request(m_options, hop());
    send_packet(second);
    second.completed = true;
    second.retransmit_timer.clear();
    EXPECT_EQ(second.socket, socket);
    EXPECT_EQ(peer.drain().size(), 2u);

    // 64 times T1 is 32 s, so at 33 s the unused socket must be gone.
    clock.advance_s(33);
    EXPECT_TRUE(sip_udp_connections.empty());
    // Both sockets of the family share the port that was drawn.
    EXPECT_GE(sip_port_number_use, 2048);
    EXPECT_LE(sip_port_number_use, 4095);
    EXPECT_EQ(utils::get_sockname(fd_sip_udp4).port, sip_port_number_use);
}

TEST_F(retransmission, keeps_no_connection_whose_connect_failed_at_once) {
    // This network has no route to 2001:db8::1, so the connect fails before it starts.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Tried twice because an entry left behind by the first failure would be found by the
        // second request and taken for a usable connection.
        sip_message request = outgoing_request(m_options, "sip:[2001:db8::1]:5060;transport=tcp");
        send_packet(request);
        EXPECT_TRUE(sip_tcp_connections.empty());
        EXPECT_FALSE(request.retransmit_timer.active());
    }
    EXPECT_THAT(whole_log(), HasSubstr("Cannot connect to [2001:db8::1]:5060"));
}

TEST(trace, leaves_out_keys_digest_responses_and_ntlm_data) {
    // Each place that can hold a secret has one here. The Subject header is the counterexample:
    // its text looks like a digest response but must survive, since masking goes by the kind of
    // header and not by the word alone.
    const str packet = str(
        "INVITE sip:a@b SIP/2.0\r\n"
        "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", response=\"0123456789abcdef\"\r\n"
        "Proxy-Authorization: NTLM qop=\"auth\", realm=\"SIP\", gssapi-data=\"TlRMTVNTUAADAAAA\", "
        "crand=\"1\", "
        "response=\"01000000abcd\"\r\n"
        "WWW-Authenticate: NTLM realm=\"SIP\", gssapi-data=\"TlRMTVNTUAACAAAA\"\r\n"
        "Subject: response=visible\r\n"
        "\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\r\n");
    const std::string logged = to_string(trace_copy(packet));
    for (const char* secret : {"0123456789abcdef", "TlRMTVNTUAADAAAA", "01000000abcd", "TlRMTVNTUAACAAAA",
                               "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"})
        EXPECT_THAT(logged, Not(HasSubstr(secret)));
    EXPECT_THAT(logged, HasSubstr("username=\"u\""));
    EXPECT_THAT(logged, HasSubstr("Subject: response=visible"));
    // Only the key between "inline:" and the first bar is removed. The lifetime and the key index
    // after it stay readable.
    EXPECT_THAT(logged, HasSubstr("inline:|2^20|1:4"));

    // In this form of candidate line the third field is the password. It is replaced in place, so
    // the fields after it keep their positions.
    const std::string ocs = to_string(
        trace_copy("a=candidate:aWQ 1 cGFzc3dvcmQ UDP 0.5 192.0.2.1 5000\r\n"
                   "<credentials><username>dQ==</username><password>c2VjcmV0</password></credentials>\r\n"));
    EXPECT_THAT(ocs, HasSubstr("a=candidate:aWQ 1 **** UDP 0.5 192.0.2.1 5000"));
    EXPECT_THAT(ocs, HasSubstr("<username>dQ==</username><password>****</password>"));
    for (const char* secret : {"cGFzc3dvcmQ", "c2VjcmV0"}) EXPECT_THAT(ocs, Not(HasSubstr(secret)));

    // A credentials answer laid out over lines hides what lies between its password tags.
    const std::string laid_out = to_string(trace_copy("<credentials>\r\n<password>\r\n  c2VjcmV0\r\n"
                                                      "</password>\r\n<duration>480</duration>\r\n"));
    EXPECT_THAT(laid_out, Not(HasSubstr("c2VjcmV0")));
    EXPECT_THAT(laid_out, HasSubstr("<password>****"));
    EXPECT_THAT(laid_out, HasSubstr("</password>\r\n<duration>480</duration>"));
}

// A stream connection over a socket pair: what callhub writes, the test reads at the other end.
class stream : public transport_test {
protected:
    stream() { connection = &add_connection("127.0.0.1", 40000, far_end_of_new_pair()); }

    // A new pair of connected sockets: far_end keeps one, the other is for the connection.
    int far_end_of_new_pair() {
        // The bytes travel over a local pair, so the address and port given to add_connection are
        // only the name under which the transport finds the entry. Storing the new far end closes
        // the one before it.
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        far_end.reset(pair[1]);
        return pair[0];
    }

    sip_tcp_connection& add_connection(const char* address, int port, int socket) {
        const ip_port peer{utils::compact_ip(address), port};
        sip_tcp_connection& added = sip_tcp_connections[utils::readable_ip(peer)];
        added.peer = peer;
        added.key = utils::readable_ip(peer);
        added.socket.reset(socket);
        return added;
    }

    // The responses that the connection queued, by their first lines.
    std::vector<std::string> answers() {
        std::vector<std::string> lines;
        // Takes the output and empties it, so that each call reports only what was queued since
        // the last one. The text searched for ends in a space, which tells a status line from the
        // "SIP/2.0/TCP" of a Via header, and its length is the 8 skipped below.
        std::string out = to_string(connection->output);
        connection->output.clear();
        for (size_t at; (at = out.find("SIP/2.0 ")) != std::string::npos;) {
            lines.push_back(first_line(out.substr(at)));
            out = out.substr(at + 8);
        }
        return lines;
    }

    static std::string options(const std::string& call_id, const std::string& body = "") {
        return "OPTIONS sip:100@127.0.0.1 SIP/2.0\r\n"
               "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-" +
               call_id +
               "\r\n"
               "From: <sip:peer@127.0.0.1>;tag=pt1\r\nTo: <sip:100@127.0.0.1>\r\n"
               "Call-ID: " +
               call_id +
               "\r\nCSeq: 1 OPTIONS\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    descriptor far_end;
    // Points into sip_tcp_connections, so it is valid only while its entry is there. A test that
    // empties the table or lets the loop close the connection must set it anew before using it.
    sip_tcp_connection* connection;
};

TEST_F(stream, frames_messages_however_the_bytes_are_split) {
    // Two empty lines to skip, a message with a body, one without, and the first 60 bytes of a
    // third that must wait.
    const std::string whole =
        "\r\n\r\n" + options("one", "hello") + options("two") + options("three").substr(0, 60);
    // Both ends are included, so an empty piece before or after the whole is tried too.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        connection->input.clear();
        // Reset together with input, since it describes progress through those bytes and would not
        // fit the next round's.
        connection->searched = 0;
        ASSERT_TRUE(connection->recv_raw(str(whole.substr(0, cut))));
        ASSERT_TRUE(connection->recv_raw(str(whole.substr(cut))));
        // Answered on the connection they came on, though their Via names another port.
        ASSERT_EQ(answers(), (std::vector<std::string>{"SIP/2.0 200 Ok", "SIP/2.0 200 Ok"}))
            << "cut at " << cut;
        EXPECT_EQ(to_string(connection->input), options("three").substr(0, 60));
    }
}

TEST_F(stream, counts_a_negative_length_as_none_and_gives_up_on_two_lengths_or_no_end) {
    std::string negative = options("neg");
    // 17 is the length of "Content-Length: 0". Counted as zero, the negative length lets the next
    // message begin right after the blank line, so both are answered.
    negative.replace(negative.find("Content-Length: 0"), 17, "Content-Length: -5");
    ASSERT_TRUE(connection->recv_raw(str(negative + options("after"))));
    EXPECT_EQ(answers().size(), 2u);
    EXPECT_TRUE(connection->input.empty());

    std::string doubled = options("double");
    // "l" is the compact form of Content-Length. With 0 the forty bytes would start a new message
    // and with 40 they would be the body, so the stream can no longer be divided and recv_raw
    // returns false.
    doubled.replace(doubled.find("Content-Length: 0"), 17, "Content-Length: 0\r\nl: 40");
    EXPECT_FALSE(connection->recv_raw(str(doubled + std::string(40, 'x'))));
    EXPECT_TRUE(answers().empty());

    connection->input.clear();
    connection->searched = 0;
    std::string endless = options("endless");
    endless.replace(endless.find("Content-Length: 0"), 17, "Content-Length: 999999999");
    // An unfinished message is no error by itself. The loop then adds up to 300 times 1024 bytes,
    // 307200 in all, and somewhere on the way the connection must refuse to hold more.
    EXPECT_TRUE(connection->recv_raw(str(endless)));
    bool kept = true;
    for (int i = 0; i < 300 && kept; ++i) kept = connection->recv_raw(str(std::string(1024, 'y')));
    EXPECT_FALSE(kept);
}

TEST_F(stream, cuts_stun_out_and_answers_nothing_to_it) {
    using namespace std::string_literals;
    // The 20 byte header gives a length of 4, which covers the empty attribute at the end, so 24
    // bytes must be cut out before the OPTIONS. The s suffix keeps the zero bytes, at which a
    // plain C string would end.
    const std::string binding_response = "\x01\x01\x00\x04"s + std::string(16, 't') + "\x00\x01\x00\x00"s;
    ASSERT_TRUE(connection->recv_raw(str(binding_response + options("after-stun"))));
    EXPECT_EQ(answers().size(), 1u);
    EXPECT_TRUE(connection->input.empty());
}

TEST_F(stream, loses_a_response_whose_connection_is_gone) {
    log_clear();
    log_level[LOG_GENERAL] = 9;
    sip_message request(str(options("gone")));
    // The request notes where it came from while the connection still exists, and only then is the
    // table emptied. The answer must be dropped, not sent over a newly opened connection.
    request.source = connection->peer;
    request.socket = connection->socket;
    sip_tcp_connections = {};
    sip_message answer(200, "Ok", request);
    send_packet(answer);
    EXPECT_THAT(whole_log(), HasSubstr("must be sent over existing connection"));
}

TEST_F(stream, carries_a_sips_request_only_over_tls) {
    // A plain connection to that address is not taken for TLS, nor a transport parameter or maddr obeyed.
    for (const char* hop :
         {"sips:200@127.0.0.1:40000;transport=tcp", "sips:200@example.com;maddr=127.0.0.1;transport=tcp"}) {
        // The first hop names the plain connection's own address and port, and the second leads to
        // the same host through maddr. Both ask for TCP, and still nothing may be written to the
        // plain connection.
        sip_message request = outgoing_request(m_options, hop);
        send_packet(request);
        EXPECT_EQ(request.destination_transport, transport_type::tls) << hop;
        EXPECT_TRUE(connection->output.empty()) << hop;
    }
    sip_message request = outgoing_request(m_options, "sips:200@127.0.0.2");
    send_packet(request);
    // No port was given, so the default for sips, 5061, is in the key.
    const sip_tcp_connection* opened = sip_tcp_connections.lookup("127.0.0.2:5061");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->is_tls);
    // What waits for the handshake is records, never the request in the clear.
    EXPECT_THAT(to_string(opened->output), Not(HasSubstr("OPTIONS")));
}

TEST_F(stream, signs_the_requests_of_an_ntlm_association_after_the_first) {
    init_identities();
    ntlm_data& association = registrations[0].ntlm;
    // The association is filled in by hand as if the login had come as far as its last message, so
    // the first request sent is the one that carries the login.
    association.state = ntlm_data::authenticate_sent;
    association.realm = "SIP Communications Service";
    association.targetname = "sip/ocs.example.com";
    association.opaque = "A1B2C3D4";
    association.signing_key = "0123456789abcdef";
    association.version = 3;
    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i) {
        sip_message request = outgoing_request(m_options, "sip:127.0.0.1:40000;transport=tcp");
        request.identity = 0;
        // Every request brings this header along. The first must go out with it, while on later
        // ones the signature has to replace it, not stand beside it.
        request.add_other_header("Authorization", str::null, "NTLM stale");
        send_packet(request);
        sent.push_back(to_string(connection->output));
        connection->output.clear();
        request.transaction_timer.clear();
    }
    EXPECT_THAT(sent[0], HasSubstr("Authorization: NTLM stale"));
    EXPECT_TRUE(association.reset_timer.active());
    for (int i = 1; i < 3; ++i) {
        EXPECT_THAT(sent[i], Not(HasSubstr("NTLM stale")));
        EXPECT_EQ(count_in(sent[i], "Authorization:"), 1);
        // The count starts at 1 with the first signed request, so it equals i here. The crand and
        // the response differ from run to run, so only their form is checked.
        EXPECT_THAT(sent[i],
                    testing::ContainsRegex("Authorization: NTLM qop=\"auth\", realm=\"SIP Communications "
                                           "Service\", opaque=\"A1B2C3D4\", targetname=\"sip/ocs.example.com"
                                           "\", crand=\"[0-9a-f]{8}\", cnum=\"" +
                                           std::to_string(i) + "\", response=\"[0-9a-f]+\""));
    }
}

// Waits at most two seconds. A far end that was closed counts as readable too; a timeout or an
// error gives false.
bool wait_readable(int fd) {
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&watched, 1, 2000) == 1;
}

// Sets no time limit of its own, so it is called when a connection has something to read or write.
void main_loop_pass() {
    select_set sets;
    collect_sip_connections(sets);
    sets.wait_and_serve(serve_sip_connections);
}

// RFC 2246, 7.2.1: a server that ends with a close_notify gets ours before the connection closes; so does
// one that fails the handshake get the alert.
TEST_F(stream, a_tls_connection_ends_with_what_the_engine_still_sends) {
    const openssl_key key(1024);
    key.install();
    for (const bool clean_end : {true, false}) {
        // The first round ended with its connection closed and removed, so the second needs a new
        // entry and a new pair.
        if (!clean_end) connection = &add_connection("127.0.0.1", 40000, far_end_of_new_pair());
        connection->is_tls = true;
        connection->engine.set_domain(clean_end ? "host.example" : "other.example");
        connection->engine.start_client();
        tls server;
        (void)server.filter_input(connection->engine.filter_output(str()));
        // The whole handshake, or only the server's first flight, whose certificate names another host.
        for (int round = 0; clean_end && round < 2; ++round) {
            // The first round brings the server's opening flight and sends back the client's
            // reply; the second brings the server's Finished, after which both sides are
            // established.
            ASSERT_TRUE(connection->recv_raw(server.filter_output(str())));
            (void)server.filter_input(connection->output);
            connection->output.clear();
        }
        if (clean_end) {
            ASSERT_TRUE(server.established());
            server.send_close_notify();
        }
        // In the clean case this is the close_notify. In the other it is the server's first
        // flight, so the certificate is refused only within the main loop's pass.
        const str to_client = server.filter_output(str());
        ASSERT_EQ(send(far_end, to_client.cbuffer(), to_client.length(), 0), to_client.length());
        main_loop_pass();
        EXPECT_EQ(sip_tcp_connections.lookup("127.0.0.1:40000"), nullptr) << clean_end;
        ASSERT_TRUE(wait_readable(far_end));
        unsigned char received[256];
        const ssize_t n = recv(far_end, received, sizeof received, 0);
        ASSERT_GT(n, 0);
        const auto records = records_of(str(received, static_cast<int>(n)));
        ASSERT_FALSE(records.empty());
        // Record type 21 is an alert. It is read after the entry has gone from the table, so it
        // was written before the socket closed.
        EXPECT_EQ(records.back().type, 21) << clean_end;
    }
}

TEST_F(stream, connections_are_opened_written_read_and_closed_by_the_main_loop) {
    log_clear();
    log_level[LOG_GENERAL] = 9;
    // Port 0 lets the system choose a free one, which is then read back from the socket.
    const descriptor listener = utils::open_tcp_socket(0, false);
    const int port = utils::get_sockname(listener).port;
    sip_message request =
        outgoing_request(m_options, "sip:200@127.0.0.1:" + std::to_string(port) + ";transport=tcp");
    send_packet(request);
    const str key = str::sprintf("127.0.0.1:%d", port);
    ASSERT_NE(sip_tcp_connections.lookup(key), nullptr);

    main_loop_pass(); // connected and written
    ASSERT_TRUE(wait_readable(listener));
    descriptor server = utils::accept_tcp(listener);
    ASSERT_TRUE(wait_readable(server));
    const std::string sent = to_string(utils::recv_tcp_packet(server));
    ASSERT_THAT(sent, HasSubstr("Via: SIP/2.0/TCP 127.0.0.1:"));
    EXPECT_FALSE(request.retransmit_timer.active());

    // The answer comes in two pieces and is dispatched once whole.
    const std::string via =
        sent.substr(sent.find("Via: "), sent.find("\r\n", sent.find("Via: ")) - sent.find("Via: "));
    // The Via is copied from what was really sent, so that the answer carries the request's own
    // branch.
    const std::string answer = "SIP/2.0 200 OK\r\n" + via +
                               "\r\nCall-ID: transport-test@velk\r\nCSeq: 1 OPTIONS\r\n"
                               "From: <sip:100@127.0.0.1>;tag=ours\r\nTo: <sip:200@example.com>;tag=t\r\n"
                               "Content-Length: 0\r\n\r\n";
    // The status line takes 16 bytes with its line end, so the cut at 30 falls inside the Via
    // header.
    for (const std::string& piece : {answer.substr(0, 30), answer.substr(30)}) {
        ASSERT_EQ(send(server, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
        main_loop_pass();
    }
    EXPECT_EQ(count_in(whole_log(), "No request found for response with Call-ID transport-test@velk"), 1);

    // Closing the server's end makes our socket readable with nothing to read, which the pass
    // takes as the end of the connection.
    server.reset();
    main_loop_pass();
    EXPECT_EQ(sip_tcp_connections.lookup(key), nullptr);
}

} // namespace
