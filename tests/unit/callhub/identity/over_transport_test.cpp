// An identity over the real transport and receive path: its REGISTER leaves on a UDP socket, the registrar's
// challenge and acceptance come back through the dispatch, and so do the NOTIFYs of the registrar and of a
// stranger on another address.
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/main_loop.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/loop/timeout.h"
#include "tests/unit/callhub/sip/transport_fixture.h"

namespace {

// The timer's callback is empty: it only gives each pass something that falls due after 10 ms, so
// a pass that waits for the next event has an end. The default of five passes covers about 50 ms.
void passes(int count = 5) {
    for (int i = 0; i < count; ++i) {
        timeout tick;
        tick.callback(rtimestamp::ms2ticks(10), [] {});
        main_loop_pass();
    }
}

// The dialog lines of a request, for an answer to it (RFC 3261, 8.2.6.2).
std::string answer_to(const std::string& request, const std::string& status_line, const std::string& extra) {
    std::string answer = "SIP/2.0 " + status_line + "\r\n";
    std::istringstream lines(request);
    // getline takes off only the \n, so a copied line still ends in \r and the \n added below
    // completes its CRLF again. The copies keep the order of the request, and `extra` has to bring
    // its own CRLFs.
    for (std::string line; std::getline(lines, line);) {
        for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"})
            if (line.rfind(name, 0) == 0) answer += line + "\n";
    }
    return answer + extra + "Content-Length: 0\r\n\r\n";
}

// The value of the first header of that exact spelling, or an empty string. The CRLF in front
// keeps the name from matching inside a longer one, and the 4 skips that CRLF and the ": ": for
// Contact the value begins 7 + 4 = 11 characters after the match.
std::string header_of(const std::string& message, const std::string& name) {
    const size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const size_t begin = at + name.size() + 4;
    return message.substr(begin, message.find("\r\n", begin) - begin);
}

// Both NOTIFYs of the test share tag, Call-ID, CSeq and branch, so they differ only in body and
// sending socket. The rport asks for the answer at the port the request came from, so 5999 need
// not be the sender's.
std::string notify_to(const std::string& contact_uri, const std::string& body) {
    return "NOTIFY " + contact_uri +
           " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5999;rport;branch=z9hG4bK-n1\r\n"
           "From: <sip:mwi@127.0.0.1>;tag=n1\r\n"
           "To: <sip:alice@127.0.0.1>\r\n"
           "Call-ID: notify-1\r\n"
           "CSeq: 1 NOTIFY\r\n"
           "Event: message-summary\r\n"
           "Content-Type: application/simple-message-summary\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class over_transport : public transport_test {
protected:
    void SetUp() override {
        apply_setting_defaults();
        init_identities();
        user_active[0] = true;
        user_name[0] = "alice";
        user_host[0] = str(("127.0.0.1:" + std::to_string(registrar.port())).c_str());
        user_pass[0] = "secret";
    }

    // Looks before it runs a pass, at most 50 times, and returns the newest datagram; older ones
    // of the same drain are dropped. It serves for responses too. On a timeout it records a
    // failure but returns an empty string, so the caller runs on.
    std::string next_request() {
        for (int i = 0; i < 50; ++i) {
            const std::vector<std::string> got = registrar.drain();
            if (!got.empty()) return got.back();
            passes(1);
        }
        ADD_FAILURE() << "nothing reached the registrar";
        return {};
    }

    ip_port base() const { return {utils::compact_ip("127.0.0.1"), sip_port_number_use}; }

    udp_peer registrar;
};

TEST_F(over_transport, an_identity_registers_through_a_challenge_and_hears_only_its_registrar) {
    register_all_identities();
    const std::string first = next_request();
    ASSERT_EQ(first_line(first), "REGISTER sip:" + to_string(user_host[0]) + " SIP/2.0");
    registrar.send_to(
        base(), answer_to(first, "401 Unauthorized",
                          "WWW-Authenticate: Digest realm=\"velk.test\", nonce=\"n1\", qop=\"auth\"\r\n"));
    const std::string answered = next_request();
    EXPECT_NE(header_of(answered, "Authorization").find("username=\"alice\""), std::string::npos) << answered;

    const std::string contact = header_of(answered, "Contact");
    registrar.send_to(base(), answer_to(answered, "200 OK", "Contact: " + contact + ";expires=600\r\n"));
    passes();
    EXPECT_TRUE(registrations[0].is_registered());
    // Half of the 600 s granted: the time to the refresh, not to the expiry.
    EXPECT_EQ(registrations[0].status(), "200 OK (300 s)");

    // Relies on the Contact starting with "<": in "<sip:a>" the ">" is at 6, so 5 characters from
    // position 1 give "sip:a".
    const std::string uri = contact.substr(1, contact.find('>') - 1);
    registrar.send_to(base(), notify_to(uri, "Messages-Waiting: yes\r\nVoice-Message: 4/4\r\n"));
    EXPECT_EQ(first_line(next_request()), "SIP/2.0 200 Ok");
    EXPECT_EQ(mwi_subscriptions[0].voice_messages, 4);

    // Another address that knows the line: refused, and the count stays.
    const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    // A second loopback address, because the port alone does not make a stranger: the registrar is
    // recognised by its address. Port 0 lets the system choose one.
    sockaddr_in from{
        .sin_family = AF_INET, .sin_port = 0, .sin_addr = {inet_addr("127.0.0.2")}, .sin_zero = {}};
    ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{.sin_family = AF_INET,
                   .sin_port = htons(sip_port_number_use),
                   .sin_addr = {inet_addr("127.0.0.1")},
                   .sin_zero = {}};
    const std::string forged = notify_to(uri, "Messages-Waiting: no\r\nVoice-Message: 0/0\r\n");
    sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::string refusal;
    // The receive must not block, as the refusal is only produced by the passes run here in the
    // same thread. If none comes, the string stays empty and the check below fails.
    for (int i = 0; i < 50 && refusal.empty(); ++i) {
        passes(1);
        char buffer[4096];
        const ssize_t got = recv(stranger, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) refusal.assign(buffer, got);
    }
    close(stranger);
    EXPECT_EQ(first_line(refusal), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(mwi_subscriptions[0].voice_messages, 4);
}

} // namespace
