/*
 * Fills a real loopback listener to http_request::max_connections, adds one more client and checks
 * which connection gives way. The listener's port is picked by the system, and each connect is
 * followed by one main loop pass, so connections are accepted one by one and their ids count up
 * from 0 in that order. An ended connection can still be looked up in http_requests, so the tests
 * go by its finished flag.
 */
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "callhub/shell/main_loop.h"
#include "runtime/net/socket.h"
#include "tests/unit/callhub/web/web_fixture.h"

namespace {

// Clients of a real listener on loopback, accepted through the main loop's own passes.
class connection_limits : public web_test {
protected:
    connection_limits() { fd_http_tcp4 = utils::open_tcp_socket(0, false); }
    ~connection_limits() override {
        close_http_sockets();
        for (int client : clients) ::close(client);
    }

    void connect_client() {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The listener was opened on port 0, so the real port has to be read back.
        address.sin_port = htons(static_cast<uint16_t>(utils::get_sockname(fd_http_tcp4).port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        clients.push_back(client);
        main_loop_pass();
    }

    int open_connections() const {
        int count = 0;
        for (const auto& [id, request] : http_requests)
            if (!request.finished) ++count;
        return count;
    }

    std::vector<int> clients;
};

TEST_F(connection_limits, a_new_connection_pushes_out_the_stalest_but_never_one_awaiting_an_answer) {
    for (int i = 0; i < http_request::max_connections; ++i) connect_client();
    ASSERT_EQ(open_connections(), http_request::max_connections);
    http_request::hold_for_result(0);
    // Number 0 awaits an answer and number 1 has fresh traffic, which leaves number 2 as the
    // stalest.
    http_requests.lookup(1)->recv(str(get("/login.htm"))); // it has just been served

    connect_client();
    EXPECT_EQ(open_connections(), http_request::max_connections);
    EXPECT_FALSE(http_requests.lookup(0)->finished);
    EXPECT_FALSE(http_requests.lookup(1)->finished);
    EXPECT_TRUE(http_requests.lookup(2)->finished);
    EXPECT_FALSE(http_requests.lookup(http_request::max_connections)->finished);
}

} // namespace
