// Requests as a peer sends them to our SIP socket, and the one answer (or none) that each gets. The messages
// follow the valid and invalid ones that RFC 4475, 3.1 describes, and the requests that RFC 3261, 8.2 and
// 12.2.2 tell a UAS to refuse.
#include <string>
#include <string_view>

#include "tests/unit/callhub/sip/transport_fixture.h"

namespace {

using ::testing::HasSubstr;

struct answer_case {
    const char* name;
    const char* text;      // lines end in \n, sent as CR LF; "VIA" stands for a Via to the peer
    const char* answer;    // the status line, or "" for none
    const char* also = ""; // a text that the answer holds
};

const answer_case answer_cases[] = {
    // Valid, however odd: each is taken, and answered as the request it is.
    {"folded headers, Via first",
     "OPTIONS sip:100@127.0.0.1 SIP/2.0\nVia  : SIP  /   2.0\n /UDP\n    127.0.0.1:PORT;branch=z9hG4bK-f1\n"
     "TO :\n <sip:100@127.0.0.1>\nfrom   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\n  ;\n"
     "  tag = 98asjd8\nMaX-fOrWaRdS: 0068\ni: fold@peer\ncseq: 0009\n  OPTIONS\n"
     "NewFangledHeader:   newfangled value\n continued newfangled value\nUnknownHeaderWithUnusualValue: "
     ";;,,;;,;\n"
     "s :\nl: 0\n\n",
     "SIP/2.0 200 Ok", "CSeq: 9 OPTIONS"},
    {"an unusual method name",
     "!interesting-Method0123456789_*+`.%indeed'~ sip:100@127.0.0.1 SIP/2.0\nVIA\n"
     "To: \"BEL:\\\x07 NUL:\\\x01 DEL:\\\x7F\" "
     "<sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>\n"
     "From: unusual<sip:mundane@example.com>;tag=_to_be!sure.~\ni: intmeth@peer\n"
     "CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~\nl: 0\n\n",
     "SIP/2.0 501 Not Implemented"},
    {"escapes in the Request-URI",
     "INVITE sip:sips%3Auser%40example.com@example.net SIP/2.0\nVIA\n"
     "To: sip:%75se%72@example.com\nFrom: <sip:I%20have%20spaces@example.net>;tag=938\ni: esc01@peer\n"
     "CSeq: 1 INVITE\nl: 0\n\n",
     "SIP/2.0 404 Not Found"},
    {"a percent that escapes nothing in the method",
     "RE%47IST%45R sip:registrar.example.com SIP/2.0\nVIA\n"
     "To: \"%Z%45\" <sip:resource@example.com>\nFrom: \"%Z%45\" <sip:resource@example.com>;tag=f232jadfj23\n"
     "i: esc02@peer\nCSeq: 29 RE%47IST%45R\nl: 0\n\n",
     "SIP/2.0 501 Not Implemented"},
    {"no blank between display name and <",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\n"
     "To: sip:user@example.com\nFrom: caller<sip:caller@example.com>;tag=323\ni: lwsdisp@peer\n"
     "CSeq: 1 OPTIONS\nl: 0\n\n",
     "SIP/2.0 200 Ok"},
    {"trailing octets after the message",
     "REGISTER sip:example.com SIP/2.0\nVIA\n"
     "To: sip:j.user@example.com\nFrom: sip:j.user@example.com;tag=43251j3j324\ni: dblreq@peer\n"
     "CSeq: 8 REGISTER\nl: 0\n\nINVITE sip:joe@example.com SIP/2.0\nt: sip:joe@example.com\n\n",
     "SIP/2.0 405 Method Not Allowed", "Allow: INVITE, ACK"},
    {"a user part with semicolons",
     "OPTIONS sip:user;par=u%40example.net@example.com SIP/2.0\nVIA\n"
     "To: sip:j_user@example.com\nFrom: sip:caller@example.org;tag=33242\ni: semiuri@peer\n"
     "CSeq: 3 OPTIONS\nl: 0\n\n",
     "SIP/2.0 200 Ok"},
    {"unknown transports below ours",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\n"
     "Via: SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf\nVia: SIP/2.0/TLS "
     "t3.example.com;branch=z9hG4bK2980\n"
     "Via: SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en\nVia: SIP/2.0/TCP "
     "t5.example.com;branch=z9hG4bK0a9\n"
     "To: <sip:user@example.com>\nFrom: <sip:caller@example.com>;tag=323\ni: transports@peer\n"
     "CSeq: 60 OPTIONS\nl: 0\n\n",
     "SIP/2.0 200 Ok"},
    {"an old request without branch or Max-Forwards",
     "INVITE sip:user@example.com SIP/2.0\n"
     "Via: SIP/2.0/UDP 127.0.0.1:PORT\nTo: <sip:j.user@example.com>\nFrom: "
     "<sip:caller@example.net>;tag=8392034\n"
     "i: inv2543@peer\nCSeq: 1 INVITE\nl: 0\n\n",
     "SIP/2.0 404 Not Found"},
    {"CSeq just below 2^31, repeated alike",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\nTo: <sip:u@example.com>\n"
     "From: <sip:c@example.net>;tag=1\ni: cseq-max@peer\nCSeq: 2147483647 OPTIONS\nCSeq: 2147483647 OPTIONS\n"
     "Require: 100rel, Replaces\nl: 0\n\n",
     "SIP/2.0 200 Ok", "CSeq: 2147483647 OPTIONS"},

    // Malformed: 400 with what is wrong, or 505, and nothing acted on.
    {"extraneous separators in Via",
     "OPTIONS sip:user@example.com SIP/2.0\n"
     "Via: SIP/2.0/UDP 127.0.0.1:PORT;;,;,,\nTo: sip:j.user@example.com\nFrom: "
     "sip:caller@example.net;;tag=13\n"
     "i: badinv01@peer\nCSeq: 8 OPTIONS\nl: 0\n\n",
     "SIP/2.0 400 Malformed Via"},
    {"Content-Length beyond the datagram",
     "INVITE sip:user@example.com SIP/2.0\nVIA\nTo: sip:j.user@example.com\n"
     "From: sip:caller@example.net;tag=93942939o2\ni: clerr@peer\nCSeq: 1 INVITE\n"
     "Content-Type: application/sdp\nContent-Length: 9999\n\nv=0\n",
     "SIP/2.0 400 Content-Length Beyond Message"},
    {"a negative Content-Length",
     "INVITE sip:user@example.com SIP/2.0\nVIA\nTo: sip:j.user@example.com\n"
     "From: sip:caller@example.net;tag=32394234\ni: ncl@peer\nCSeq: 1 INVITE\nContent-Length: -999\n\nv=0\n",
     "SIP/2.0 400 Bad Content-Length"},
    {"two Content-Lengths",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\nTo: sip:j.user@example.com\n"
     "From: sip:caller@example.net;tag=3\ni: mcl01@peer\nCSeq: 1 OPTIONS\nContent-Length: 0\nl: 2\n\nab",
     "SIP/2.0 400 Conflicting Content-Length Values"},
    {"an overlarge CSeq",
     "REGISTER sip:example.com SIP/2.0\nVIA\nTo: sip:j.user@example.com\n"
     "From: sip:j.user@example.com;tag=43251j3j324\ni: scalar02@peer\nCSeq: 36893488147419103232 REGISTER\n"
     "Max-Forwards: 300\nl: 0\n\n",
     "SIP/2.0 400 Bad CSeq Number"},
    {"a CSeq of 2^31",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\nTo: sip:j.user@example.com\n"
     "From: sip:c@example.net;tag=4\ni: cseq-2-31@peer\nCSeq: 2147483648 OPTIONS\nl: 0\n\n",
     "SIP/2.0 400 Bad CSeq Number"},
    {"an unterminated quote in the display name",
     "INVITE sip:user@example.com SIP/2.0\nVIA\n"
     "To: \"Mr. J. User <sip:j.user@example.com>\nFrom: sip:caller@example.net;tag=93334\ni: quotbal@peer\n"
     "CSeq: 10 INVITE\nl: 0\n\n",
     "SIP/2.0 400 Malformed To"},
    {"a Request-URI in angle brackets",
     "INVITE <sip:user@example.com> SIP/2.0\nVIA\nTo: sip:user@example.com\n"
     "From: sip:caller@example.net;tag=39291\ni: ltgtruri@peer\nCSeq: 1 INVITE\nl: 0\n\n",
     "SIP/2.0 400 Malformed Request-Line"},
    {"white space inside the Request-URI",
     "INVITE sip:user@example.com; lr SIP/2.0\nVIA\n"
     "To: sip:user@example.com;tag=3xfe-9921883-z9f\nFrom: sip:caller@example.net;tag=231413434\ni: "
     "lwsruri@peer\n"
     "CSeq: 2 INVITE\nl: 0\n\n",
     "SIP/2.0 400 Malformed Request-Line"},
    {"several blanks between the parts of the request line",
     "INVITE  sip:user@example.com  SIP/2.0\nVIA\n"
     "To: sip:user@example.com\nFrom: sip:caller@example.net;tag=2234923\ni: lwsstart@peer\nCSeq: 1 "
     "INVITE\nl: 0\n\n",
     "SIP/2.0 400 Malformed Request-Line"},
    {"blanks after the version",
     "OPTIONS sip:remote-target@example.com SIP/2.0  \nVIA\n"
     "To: <sip:remote-target@example.com>\nFrom: <sip:local-resource@example.com>;tag=329429089\ni: "
     "trws@peer\n"
     "CSeq: 238923 OPTIONS\nl: 0\n\n",
     "SIP/2.0 400 Malformed Request-Line"},
    {"white space inside the angle brackets",
     "OPTIONS sip:user@example.org SIP/2.0\nVIA\n"
     "To: \"Watson, Thomas\" < sip:t.watson@example.org >\nFrom: Bell <sip:a.g.bell@example.com>;tag=43\n"
     "i: badaspec@peer\nCSeq: 1 OPTIONS\nl: 0\n\n",
     "SIP/2.0 400 Malformed To"},
    {"a comma in an unquoted display name",
     "OPTIONS sip:t.watson@example.org SIP/2.0\nVIA\n"
     "To: \"Watson, Thomas\" <sip:t.watson@example.org>\nFrom: Bell, Alexander "
     "<sip:a.g.bell@example.com>;tag=43\n"
     "i: baddn@peer\nCSeq: 1 OPTIONS\nl: 0\n\n",
     "SIP/2.0 400 Malformed From"},
    {"another protocol version",
     "OPTIONS sip:t.watson@example.org SIP/7.0\nVIA\nTo: <sip:t.watson@example.org>\n"
     "From: <sip:a.g.bell@example.com>;tag=428\ni: badvers@peer\nCSeq: 1 OPTIONS\nl: 0\n\n",
     "SIP/2.0 505 Version Not Supported"},
    {"a CSeq method that is not the request's",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\n"
     "To: sip:j.user@example.com\nFrom: sip:caller@example.net;tag=34525\ni: mismatch01@peer\nCSeq: 8 "
     "INVITE\n"
     "l: 0\n\n",
     "SIP/2.0 400 CSeq Method Mismatch"},
    {"an unknown method with a CSeq of another",
     "NEWMETHOD sip:user@example.com SIP/2.0\nVIA\n"
     "To: sip:j.user@example.com\nFrom: sip:caller@example.net;tag=34525\ni: mismatch02@peer\nCSeq: 8 "
     "INVITE\n"
     "l: 0\n\n",
     "SIP/2.0 400 CSeq Method Mismatch"},
    {"two Call-IDs",
     "INVITE sip:user@example.com SIP/2.0\nVIA\nTo: sip:user@example.com\n"
     "From: sip:caller@example.net;tag=2923420123\ni: multi01@peer\nCall-ID: multi01.other@peer\nCSeq: 1 "
     "INVITE\n"
     "l: 0\n\n",
     "SIP/2.0 400 Conflicting Call-ID Values"},
    {"two To values",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\nTo: sip:user@example.com\n"
     "t: sip:other@example.com\nFrom: sip:caller@example.net;tag=29\ni: multi02@peer\nCSeq: 1 OPTIONS\nl: "
     "0\n\n",
     "SIP/2.0 400 Conflicting To Values"},
    {"no Call-ID",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\nTo: sip:user@example.com\n"
     "From: sip:caller@example.net;tag=1\nCSeq: 1 OPTIONS\nl: 0\n\n",
     "SIP/2.0 400 Missing Call-ID"},
    {"no From",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\nTo: sip:user@example.com\ni: insuf@peer\n"
     "CSeq: 1 OPTIONS\nl: 0\n\n",
     "SIP/2.0 400 Missing From"},
    {"no To",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\nFrom: sip:caller@example.net;tag=1\ni: insuf@peer\n"
     "CSeq: 1 OPTIONS\nl: 0\n\n",
     "SIP/2.0 400 Missing To"},
    {"no CSeq",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\nTo: sip:user@example.com\n"
     "From: sip:caller@example.net;tag=1\ni: insuf@peer\nl: 0\n\n",
     "SIP/2.0 400 Missing CSeq"},
    {"a malformed ACK is never answered",
     "ACK sip:user@example.com SIP/2.0\nVIA\nTo: sip:user@example.com\n"
     "From: sip:caller@example.net;tag=1\ni: badack@peer\nCSeq: 1 INVITE\nl: 0\n\n",
     ""},
    {"a Via that cannot be read",
     "OPTIONS sip:user@example.com SIP/2.0\nVia: nonsense\nTo: sip:user@example.com\n"
     "From: sip:caller@example.net;tag=1\ni: badvia@peer\nCSeq: 1 OPTIONS\nl: 0\n\n",
     ""},
    {"an overlarge status code",
     "SIP/2.0 4294967301 better not break the receiver\nVIA\n"
     "To: <sip:user@example.com>;tag=2\nFrom: <sip:caller@example.net>;tag=1\ni: bigcode@peer\nCSeq: 1 "
     "INVITE\n"
     "l: 0\n\n",
     ""},

    // Well formed, but asking for what we lack.
    {"an unknown URI scheme",
     "INVITE nobodyknowsthisscheme:totallyopaquecontent SIP/2.0\nVIA\n"
     "To: sip:user@example.com\nFrom: sip:caller@example.net;tag=384\ni: unksm@peer\nCSeq: 3923239 "
     "INVITE\nl: 0\n\n",
     "SIP/2.0 416 Unsupported URI Scheme"},
    {"a known but atypical scheme",
     "OPTIONS soap.beep://192.0.2.103:3002 SIP/2.0\nVIA\n"
     "To: sip:user@example.com\nFrom: sip:caller@example.net;tag=384\ni: novelsc@peer\nCSeq: 3923239 "
     "OPTIONS\n"
     "l: 0\n\n",
     "SIP/2.0 416 Unsupported URI Scheme"},
    {"options that nothing supports",
     "OPTIONS sip:user@example.com SIP/2.0\nVIA\nTo: sip:j_user@example.com\n"
     "From: sip:caller@example.net;tag=242etr\ni: bext01@peer\nRequire: nothingSupportsThis, 100rel,\n"
     " nothingSupportsThisEither\nCSeq: 1 OPTIONS\nl: 0\n\n",
     "SIP/2.0 420 Bad Extension", "Unsupported: nothingSupportsThis, nothingSupportsThisEither\r\n"},
    {"an INVITE that requires preconditions",
     "INVITE sip:100@127.0.0.1 SIP/2.0\nVIA\nTo: <sip:100@127.0.0.1>\n"
     "From: <sip:peer@127.0.0.1>;tag=pt1\ni: precondition@peer\nCSeq: 1 INVITE\nRequire: precondition\nl: "
     "0\n\n",
     "SIP/2.0 420 Bad Extension", "Unsupported: precondition\r\n"},
    {"a CANCEL is not refused for its Require",
     "CANCEL sip:100@127.0.0.1 SIP/2.0\nVIA\n"
     "To: <sip:100@127.0.0.1>\nFrom: <sip:peer@127.0.0.1>;tag=pt1\ni: cancel-require@peer\nCSeq: 1 CANCEL\n"
     "Require: precondition\nl: 0\n\n",
     "SIP/2.0 481 Call/Transaction Does Not Exist"},
    {"a subscription",
     "SUBSCRIBE sip:100@127.0.0.1 SIP/2.0\nVIA\nTo: <sip:100@127.0.0.1>\n"
     "From: <sip:peer@127.0.0.1>;tag=pt1\ni: subscribe@peer\nCSeq: 1 SUBSCRIBE\nEvent: presence\nl: 0\n\n",
     "SIP/2.0 489 Bad Event"},
};

std::string wire_text(const answer_case& c, int port) {
    std::string text(c.text);
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:PORT;branch=z9hG4bK-c1;rport";
    for (size_t at; (at = text.find("VIA\n")) != std::string::npos;) text.replace(at, 3, via);
    for (size_t at; (at = text.find("PORT")) != std::string::npos;) text.replace(at, 4, std::to_string(port));
    std::string wire;
    for (char c : text) wire += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return wire;
}

class answers : public transport_test {
protected:
    std::vector<std::string> exchange(const std::string& text) {
        process_pdu(-1, str(text), peer.endpoint(), transport_type::udp);
        return peer.drain();
    }

    test_clock clock;
    udp_peer peer;
};

TEST_F(answers, take_odd_messages_and_refuse_malformed_or_unserved_ones_by_name) {
    for (const answer_case& c : answer_cases) {
        SCOPED_TRACE(c.name);
        const auto got = exchange(wire_text(c, peer.port()));
        if (*c.answer == '\0') {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(first_line(got[0]), c.answer);
        EXPECT_THAT(got[0], HasSubstr(c.also));
        // A tag of ours in To, wherever the request had a To without one.
        if (std::string_view(c.answer).find("Missing To") == std::string_view::npos) {
            EXPECT_THAT(got[0], testing::ContainsRegex("\r\nTo: [^\r]*tag="));
        }
    }
}

TEST_F(answers, for_dialogs_and_transactions_that_no_call_holds_are_481) {
    const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK-d1";
    struct {
        const char* method;
        const char* extra;
        const char* answer;
    } cases[] = {
        {"BYE", "", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"CANCEL", "", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"INFO", "", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"UPDATE", "", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"PRACK", "", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"NOTIFY", "Event: dialog\r\n", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"PUBLISH", "", "SIP/2.0 405 Method Not Allowed"},
        {"REFER", "Refer-To: <sip:300@127.0.0.1>\r\n", "SIP/2.0 405 Method Not Allowed"},
        {"MESSAGE", "", "SIP/2.0 404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto got = exchange(request_text(c.method, via, std::string("dialog-") + c.method, c.extra));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(first_line(got[0]), c.answer);
    }

    // A re-INVITE, or a request with a To tag, names a dialog that we do not have: it starts no call.
    std::string reinvite = request_text("INVITE", via, "reinvite@peer");
    reinvite.replace(reinvite.find("To: <sip:100@127.0.0.1>"), 23, "To: <sip:100@127.0.0.1>;tag=gone");
    auto got = exchange(reinvite);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 481 Call/Transaction Does Not Exist");
    EXPECT_THAT(got[0], HasSubstr(";tag=gone\r\n"));
    EXPECT_TRUE(exchange(request_text("ACK", via, "reinvite@peer")).empty());
}

TEST_F(answers, to_a_refused_invite_repeat_until_its_ack_and_its_cancel_gets_200) {
    const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bK-e1";
    const std::string invite = request_text("INVITE", via, "refused@peer", "Require: precondition\r\n");
    auto got = exchange(invite);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 420 Bad Extension");
    clock.advance_ms(500);
    EXPECT_EQ(peer.drain().size(), 1u);
    EXPECT_TRUE(exchange(request_text("ACK", via, "refused@peer")).empty());
    clock.advance_s(40);
    EXPECT_TRUE(peer.drain().empty());

    ASSERT_EQ(exchange(invite).size(), 1u);
    got = exchange(request_text("CANCEL", via, "refused@peer"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(first_line(got[0]), "SIP/2.0 200 Ok");
}

} // namespace
