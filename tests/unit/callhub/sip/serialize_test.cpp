#include "callhub/call/sdp.h"
#include "callhub/sip/message.h"
#include "runtime/net/socket.h"
#include "tests/unit/support/support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const str ipv4_peer = utils::compact_ip("127.0.0.1");
const str ipv6_peer = utils::compact_ip("::1");

std::string own(const str& destination, bool brackets) {
    return to_string(utils::readable_ip(utils::get_ip_adr(destination, default_interface_index), brackets));
}

int stream_port(int socket) {
    return socket == 7 ? 40000 : 0;
}

// The settings that the serializer reads, as each test wants them and back as they were.
class serializer_test : public ::testing::Test {
protected:
    serializer_test() {
        sip_port_number_use = 5062;
        sip_stream_local_port = stream_port;
    }
    ~serializer_test() override {
        short_header = false;
        sip_port_number_use = 0;
        sip_stream_local_port = nullptr;
    }

    static sip_message request() {
        sip_message message(m_invite, from_to_spec(str("\"Desk\" <sip:101@{x-pre-adr}>;tag=ft")),
                            from_to_spec(str("<sip:200@example.com>")), "cid@velk", str::null);
        message.request_uri = str("sip:200@example.com");
        message.cseq = 17;
        message.via.push_back("SIP/2.0/{x-pre-vt} {x-pre-adr}:{x-pre-port};branch=z9hG4bK-abcdef;rport");
        from_to_spec contact{sip_uri(str("sip"), str("101"), str("{x-pre-adr}"), str("{x-pre-port}"))};
        contact.uri.set_parameter(sip_uri::c_transport, "{x-pre-trans}");
        message.contact.push_back(contact);
        return message;
    }
};

TEST_F(serializer_test, writes_a_request_in_its_fixed_order) {
    sip_message message = request();
    message.route.push_back(from_to_spec(str("<sip:proxy.example.com;lr>")));
    message.record_route.push_back(from_to_spec(str("<sip:rr.example.com;lr>")));
    message.add_other_header("Subject", str::null, "at {x-pre-adr}");
    message.expires = "60";
    const std::string ip = own(ipv4_peer, true);
    EXPECT_EQ(to_string(message.serialize(ipv4_peer, transport_type::udp)),
              "INVITE sip:200@example.com SIP/2.0\r\n"
              "Via: SIP/2.0/UDP " +
                  ip +
                  ":5062;branch=z9hG4bK-abcdef;rport\r\n"
                  "Route: <sip:proxy.example.com;lr>\r\n"
                  "Record-Route: <sip:rr.example.com;lr>\r\n"
                  "From: \"Desk\" <sip:101@" +
                  ip +
                  ">;tag=ft\r\n"
                  "To: <sip:200@example.com>\r\n"
                  "Call-ID: cid@velk\r\n"
                  "CSeq: 17 INVITE\r\n"
                  "Max-Forwards: 70\r\n"
                  "Contact: <sip:101@" +
                  ip +
                  ":5062;transport=udp>\r\n"
                  "Subject: at " +
                  ip +
                  "\r\n"
                  "Expires: 60\r\n"
                  "Content-Length: 0\r\n\r\n");
}

TEST_F(serializer_test, fills_the_placeholders_for_each_destination) {
    sip_message message = request();
    message.socket = 7;
    const str tls = message.serialize(ipv6_peer, transport_type::tls);
    EXPECT_THAT(to_string(tls), HasSubstr("Via: SIP/2.0/TLS " + own(ipv6_peer, true) + ":40000;branch"));
    EXPECT_THAT(to_string(tls), HasSubstr(";transport=tls>"));

    message.socket = 8;
    EXPECT_THAT(to_string(message.serialize(ipv4_peer, transport_type::tcp)),
                HasSubstr("/TCP " + own(ipv4_peer, true) + ":5062;"));

    const sip_message response(180, "Ringing", message);
    const str answer = response.serialize(ipv4_peer, transport_type::udp);
    EXPECT_TRUE(answer.starts_with("SIP/2.0 180 Ringing\r\n"));
    EXPECT_THAT(to_string(answer), Not(HasSubstr("Max-Forwards")));
}

TEST_F(serializer_test, fills_sdp_bodies_only) {
    sdp description;
    description.set_header();
    description.lines.push_back({'m', "audio 49152 {x-pre-savp} 0"});
    sip_message message = request();
    message.content_type = "Application/SDP; charset=x";
    message.body = description.serialize();

    const sip_message sent(message.serialize(ipv4_peer, transport_type::udp));
    EXPECT_THAT(to_string(sent.body), HasSubstr("c=IN IP4 " + own(ipv4_peer, false) + "\r\n"));
    EXPECT_THAT(to_string(sent.body), HasSubstr("m=audio 49152 RTP/AVP 0\r\n"));
    const sip_message secure(message.serialize(ipv6_peer, transport_type::tls));
    EXPECT_THAT(to_string(secure.body), HasSubstr("c=IN IP6 " + own(ipv6_peer, false) + "\r\n"));
    EXPECT_THAT(to_string(secure.body), HasSubstr("m=audio 49152 RTP/SAVP 0\r\n"));
    EXPECT_EQ(sent.content_type, "Application/SDP; charset=x");

    message.content_type = "text/plain";
    message.body = "{x-pre-adr}";
    EXPECT_TRUE(message.serialize(ipv4_peer, transport_type::udp)
                    .ends_with("Content-Type: text/plain\r\nContent-Length: 11\r\n\r\n{x-pre-adr}"));
}

TEST_F(serializer_test, stops_filling_at_what_it_does_not_know) {
    struct {
        const char* value;
        const char* written;
    } const cases[] = {
        {"{x-pre-port}", "5062"},
        {"{x-pre-port and more words}x", "5062x"},
        {"{x-pre-other} {x-pre-port}", "{x-pre-other} {x-pre-port}"},
        {"{x-pre-port} {x-pre-port", "5062 {x-pre-port"},
        {"{x-pre-ipv}{x-pre-trans}{x-pre-vt}", "IP4udpUDP"},
        {"{x-pre-port}{x-pre-", "5062{x-pre-"},
    };
    for (const auto& [value, written] : cases) {
        sip_message message = request();
        message.add_other_header("X-Test", str::null, value);
        const sip_message sent(message.serialize(ipv4_peer, transport_type::udp));
        EXPECT_EQ(sent.get_other_header("X-Test", str::null), written) << value;
    }
}

TEST_F(serializer_test, writes_compact_names_when_asked) {
    short_header = true;
    sip_message message = request();
    message.route.push_back(from_to_spec(str("<sip:p;lr>")));
    message.content_type = "text/plain";
    message.expires = "5";
    const str text = message.serialize(ipv4_peer, transport_type::udp);
    for (const char* line : {"\r\nv: ", "\r\nf: ", "\r\nt: ", "\r\ni: ", "\r\nm: ", "\r\nc: ", "\r\nl: ",
                             "\r\nRoute: ", "\r\nCSeq: ", "\r\nMax-Forwards: ", "\r\nExpires: "})
        EXPECT_TRUE(text.contains(line)) << line;
}

// Whatever a peer put into a value that we echo, it cannot start a header line of ours.
TEST_F(serializer_test, refuses_header_injection) {
    sip_message referred(
        str("REFER sip:101@h SIP/2.0\r\nCall-ID: r\r\n"
            "Refer-To: <sip:300@h?Replaces=abc%0d%0aEvil%3a%201&Subject=x%0aBad%3a%202>\r\n\r\n"));
    const from_to_spec refer_to(referred.get_other_header("Refer-To", str::null));
    refer_to.parse();

    sip_message message = request();
    message.request_uri = refer_to.uri.text;
    message.add_other_header("Replaces", str::null, refer_to.uri.get_header("Replaces"));
    message.add_other_header(refer_to.uri.get_header("Subject"), str::null, "v");
    message.add_other_header("Folded", str::null, "a\r\n\tb");
    message.from.parse();
    message.from.display_name = "Desk\r\nEvil: 3";
    message.contact.front().uri.user = "101\r\nEvil: 4";
    message.contact.front().uri.changed = true;
    message.to = from_to_spec(str("<sip:a@b>;x=\"1\r\nEvil: 5\""));
    message.call_id = "c\rEvil: 6";

    const str text = message.serialize(ipv4_peer, transport_type::udp);
    EXPECT_THAT(to_string(text), Not(HasSubstr("\r\nEvil"))) << text;
    EXPECT_THAT(to_string(text), Not(HasSubstr("\nBad"))) << text;
    EXPECT_THAT(to_string(text), HasSubstr("\r\nReplaces: abc  Evil: 1\r\n"));
    EXPECT_THAT(to_string(text), HasSubstr("\r\nFolded: a\r\n\tb\r\n"));
    EXPECT_THAT(to_string(text), HasSubstr("<sip:101%0D%0AEvil%3A%204@"));

    const sip_message echoed(text);
    for (const header& entry : echoed.other_headers) EXPECT_FALSE(entry.name.contains("Evil")) << entry.name;
    EXPECT_EQ(echoed.get_other_header("Folded", str::null), "a b"); // read unfolded

    sip_message response(200, "OK\r\nEvil: 7", message);
    EXPECT_TRUE(
        response.serialize(ipv4_peer, transport_type::udp).starts_with("SIP/2.0 200 OK  Evil: 7\r\n"));
}

TEST_F(serializer_test, builds_the_ntlm_signature_buffer) {
    sip_message message = request();
    message.from = from_to_spec(str("<sip:alice@contoso.com>;tag=ft;epid=e"));
    message.to = from_to_spec(str("<sip:bob@contoso.com>;tag=tt"));
    message.expires = "3600";
    EXPECT_EQ(message.ntlm_buffer("3a2b", 5, "SIP Communications Service", "sip/ocs.contoso.com", 2),
              "<NTLM><3a2b><5><SIP Communications Service><sip/ocs.contoso.com><cid@velk><17><INVITE>"
              "<sip:alice@contoso.com><ft><tt><3600>");

    message.add_other_header("P-Asserted-Identity", str::null, "<tel:+14255550100>");
    EXPECT_EQ(
        message.ntlm_buffer("3a2b", 5, "r", "t", 3),
        "<NTLM><3a2b><5><r><t><cid@velk><17><INVITE><sip:alice@contoso.com><ft><sip:bob@contoso.com><tt>"
        "<><tel:+14255550100><3600>");

    const sip_message response(401, "Unauthorized", message);
    EXPECT_TRUE(response.ntlm_buffer("1", 1, "r", "t", 2).ends_with("<ft><tt><><401>"));
}

} // namespace
