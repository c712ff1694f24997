// A photo given by address is fetched over the real HTTP client and main loop from a server on loopback.
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callhub/directory/adrbook.h"
#include "callhub/shell/main_loop.h"
#include "runtime/loop/timeout.h"
#include "tests/unit/support/support.h"

namespace {

// The 20 ms tick bounds how long one turn of the loop can wait, so the loops below that count
// passes also bound their time: 200 idle passes take about four seconds.
void pass() {
    timeout tick;
    tick.callback(rtimestamp::ms2ticks(20), [] {});
    main_loop_pass();
}

// Answers the one request it gets with a body of the content type given.
class photo_server {
public:
    // Port 0 lets the kernel pick a free port, which getsockname() reads back for url(). The
    // listener must not block: accept() runs on the thread that also drives the client, so a
    // blocking wait would keep the client from ever connecting.
    photo_server() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in local{
            .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        socklen_t size = sizeof local;
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&local), size), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
        port_ = ntohs(local.sin_port);
    }
    ~photo_server() { close(listener_); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/alice.jpg"; }

    // Client and server take turns on one thread: each wait is a loop pass followed by a call that
    // returns at once. When the passes run out, the result is whatever part of the request came,
    // so a test fails instead of hanging.
    std::string serve(const std::string& content_type, const std::string& body) {
        int connection = -1;
        for (int passes = 0; connection < 0 && passes < 200; ++passes) {
            pass();
            connection = accept(listener_, nullptr, nullptr);
        }
        EXPECT_GE(connection, 0);
        std::string request;
        for (int passes = 0; request.find("\r\n\r\n") == std::string::npos && passes < 200; ++passes) {
            pass();
            char buffer[2048];
            // The accepted socket does not take over the listener's non-blocking mode on Linux,
            // hence the flag on the call itself.
            const ssize_t got = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) request.append(buffer, got);
        }
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
                                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        send(connection, response.data(), response.size(), MSG_NOSIGNAL);
        close(connection);
        // The client still has to read the answer and store the photo. Without these passes the
        // tests would look for the file too early.
        for (int i = 0; i < 20; ++i) pass();
        return request;
    }

private:
    int listener_;
    int port_ = 0;
};

// The book is destroyed on return, before serve() has answered, so the fetch that load() starts
// has to go on without it.
void load_card_with_photo_at(const std::string& url) {
    str("BEGIN:VCARD\r\nFN:Alice\r\nPHOTO;TYPE=JPEG;VALUE=URI:" + str(url.c_str()) + "\r\nEND:VCARD\r\n")
        .write_file("adrbook/1/3.vcf");
    adrbook book;
    book.directory = vcard::get_path(0);
    book.load();
}

TEST(photo_fetch, a_jpeg_answer_is_kept_beside_the_card) {
    photo_server server;
    load_card_with_photo_at(server.url());
    // rfind() with position 0 tests for a prefix. The parameter after image/jpeg shows that the
    // type is recognised with more text behind it.
    EXPECT_EQ(server.serve("image/jpeg; q=1", "\xff\xd8picture").rfind("GET /alice.jpg HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(to_string(str::read_file("adrbook/1/3.jpeg", true)), "\xff\xd8picture");
}

TEST(photo_fetch, another_content_type_leaves_no_photo) {
    photo_server server;
    load_card_with_photo_at(server.url());
    server.serve("text/html", "<html>");
    EXPECT_TRUE(str::read_file("adrbook/1/3.jpeg", true).empty());
}

} // namespace
