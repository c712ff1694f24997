// Our engines over real sockets against independent peers that still speak RC4: GnuTLS's client and server,
// and Java's client for SSL 3.0.
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/crypto/random.h"
#include "tests/unit/callhub/security/tls_fixture.h"
#include "tests/unit/support/peer_process.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto deadline_span = std::chrono::seconds(10);
constexpr int data_bytes = 40000; // three records at least

// A GnuTLS priority string that starts from NONE holds only what is added to it, so the peer
// offers one version, one cipher and one MAC. The handshake can then succeed only with the suite
// under test.
const char* const rc4_md5 = "NONE:+VERS-TLS1.0:+RSA:+ARCFOUR-128:+MD5:+COMP-NULL:+SIGN-ALL";
const char* const rc4_sha = "NONE:+VERS-TLS1.0:+RSA:+ARCFOUR-128:+SHA1:+COMP-NULL:+SIGN-ALL";

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A peer process needs time before it listens, so the connection is tried every 20 ms. The caller
// owns the descriptor; after ten seconds the test is marked failed and -1 comes back.
int connect_when_listening(int port) {
    for (const auto end = clock_type::now() + deadline_span; clock_type::now() < end; usleep(20000)) {
        // Each attempt takes a new socket, because POSIX leaves the state of a socket unspecified
        // after a failed connect.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
    }
    ADD_FAILURE() << "nothing listens on port " << port;
    return -1;
}

// Called before the peer is launched: once listen returns, the kernel queues the peer's connection
// even if accept_one has not run yet. SO_REUSEADDR lets bind take a port that still has
// connections of an earlier run in TIME_WAIT, as the numbers start at the same value in each run.
int listen_on(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in address = loopback(port);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
}

// The wait of 20 seconds stands before accept because accept alone would block for good if the
// peer died first. The listener stays open, so a test can call this twice for a peer that
// reconnects.
int accept_one(int listener) {
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, 20000) != 1) {
        ADD_FAILURE() << "no peer connected";
        return -1;
    }
    return accept(listener, nullptr, nullptr);
}

void write_all(int fd, const str& bytes) {
    for (int at = 0; at < bytes.length();) {
        // send may take only a part, so the loop goes on from what was taken. MSG_NOSIGNAL turns a
        // write to a closed connection into an error instead of a SIGPIPE, which would kill the
        // test process.
        const ssize_t n = send(fd, bytes.cbuffer() + at, bytes.length() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += n;
    }
}

// What an owner does: every chunk through filter_input, then filter_output of nothing; `request` given
// at once, held by the engine until the handshake is done. Ends when `wanted` bytes have arrived, the
// engine has failed, or the peer has closed (with `wanted` 0: once established); a failed engine's alert is
// written before the end.
str drive(tls& engine, int fd, const str& request, int wanted, const str& reply = str()) {
    str received;
    // A started client has its ClientHello waiting here. It must leave before the first poll, or
    // both sides would wait for each other.
    write_all(fd, engine.filter_output(request));
    bool replied = reply.empty();
    for (const auto end = clock_type::now() + deadline_span; clock_type::now() < end;) {
        // The conditional takes in the whole && expression: with `wanted` 0 only established()
        // counts, otherwise both the length and the reply must be done.
        if (wanted == 0 ? engine.established() : received.length() >= wanted && replied) break;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1) continue;
        unsigned char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received += engine.filter_input(str(chunk, static_cast<int>(n)));
        // Needed even when the input gave no plaintext, since handshake answers and alerts stay in
        // the engine until asked for. It comes before the test of failed() so that the last alert
        // still reaches the peer.
        write_all(fd, engine.filter_output(str()));
        if (engine.failed()) break;
        if (!replied && received.length() >= wanted) {
            write_all(fd, engine.filter_output(reply));
            replied = true;
        }
    }
    return received;
}

// Gives exactly `bytes` characters, the last a newline. For lines_of("reply", 10) the loop builds
// "reply 0\nreply 1\n", 16 characters, keeps 9 and adds the newline: "reply 0\nr\n". The running
// numbers make a lost or swapped piece show in the comparison.
str lines_of(const char* word, int bytes) {
    str text;
    for (int n = 0; text.length() < bytes; ++n) text += str::sprintf("%s %d\n", word, n);
    return text.leftstr(bytes - 1) + "\n";
}

// The RSA key is made once for the suite, as generating it is slow. Each test starts by installing
// it again and writing key.pem and cert.pem to the working directory, where the peer processes
// find them by these relative names.
class tls_peers : public testing::Test {
protected:
    static void SetUpTestSuite() { key = new openssl_key(1024); }
    static void TearDownTestSuite() { delete key; }
    void SetUp() override {
        key->install();
        key->key_text.write_file("key.pem");
        key->cert_text.write_file("cert.pem");
    }

    static int next_port() { return port++; }

    static openssl_key* key;
    static int port;
};

openssl_key* tls_peers::key = nullptr;
int tls_peers::port = 24430;

// A server that asks for a certificate gets ours with its CertificateVerify, which gnutls-serv checks when
// it requires one and trusts our own certificate; without a key to sign with, we send none.
TEST_F(tls_peers, our_client_talks_to_gnutls_serv_with_both_suites_asked_for_a_certificate_or_not) {
    const std::vector<std::string> not_asking = {"--disable-client-cert"};
    // gnutls-serv asks for a certificate unless told otherwise, and goes on without one unless
    // told to require it. That is why the variant without a key uses this list.
    const std::vector<std::string> asking = {};
    const std::vector<std::string> requiring = {"--require-client-cert", "--verify-client-cert",
                                                "--x509cafile", "cert.pem"};
    struct variant {
        const char* priority;
        str suite;
        const std::vector<std::string>& certificate_options;
        bool with_key;
    };
    for (const variant& v : {variant{rc4_md5, tls::TLS_RSA_WITH_RC4_128_MD5, not_asking, true},
                             variant{rc4_sha, tls::TLS_RSA_WITH_RC4_128_SHA, not_asking, true},
                             variant{rc4_md5, tls::TLS_RSA_WITH_RC4_128_MD5, asking, true},
                             variant{rc4_sha, tls::TLS_RSA_WITH_RC4_128_SHA, requiring, true},
                             variant{rc4_md5, tls::TLS_RSA_WITH_RC4_128_MD5, requiring, true},
                             variant{rc4_sha, tls::TLS_RSA_WITH_RC4_128_SHA, asking, false}}) {
        // Takes the key from our engine only: gnutls-serv reads the files that SetUp has written.
        if (!v.with_key) key->install_without_key();
        const int port = next_port();
        std::vector<std::string> arguments = {
            "gnutls-serv", "--echo",         "--priority", v.priority, "--x509keyfile",
            "key.pem",     "--x509certfile", "cert.pem",   "-p",       std::to_string(port)};
        arguments.insert(arguments.end(), v.certificate_options.begin(), v.certificate_options.end());
        peer_process server(arguments);
        const int fd = connect_when_listening(port);
        tls client;
        client.set_domain("host.example");
        client.start_client();
        // The echo server echoes text.
        const str request = lines_of("request", data_bytes);
        EXPECT_EQ(drive(client, fd, request, data_bytes), request) << v.priority << "\n" << server.output();
        EXPECT_TRUE(client.established());
        EXPECT_EQ(client.cipher_suite, v.suite);
        close(fd);
        key->install();
    }
}

TEST_F(tls_peers, our_client_refuses_gnutls_serv_under_another_name) {
    const int port = next_port();
    peer_process server({"gnutls-serv", "--echo", "--priority", rc4_sha, "--x509keyfile", "key.pem",
                         "--x509certfile", "cert.pem", "-p", std::to_string(port), "--disable-client-cert"});
    const int fd = connect_when_listening(port);
    tls client;
    client.set_domain("other.example");
    client.start_client();
    // With `wanted` 1 the loop does not stop at established(); it ends when the engine fails,
    // after the alert is written. Alert 46 is certificate_unknown.
    EXPECT_EQ(drive(client, fd, "request", 1), str());
    EXPECT_EQ(client.sent_alert, 46);
    close(fd);
}

TEST_F(tls_peers, gnutls_cli_talks_to_our_server_with_both_suites) {
    for (const char* priority : {rc4_md5, rc4_sha}) {
        const int port = next_port();
        const int listener = listen_on(port);
        // --insecure lets gnutls-cli go on with a certificate that no authority it knows has
        // signed and that names another host than 127.0.0.1.
        peer_process client(
            {"gnutls-cli", "--insecure", "--priority", priority, "-p", std::to_string(port), "127.0.0.1"});
        const int fd = accept_one(listener);
        const str request = lines_of("request", data_bytes), reply = lines_of("reply", data_bytes);
        client.write_input(std::string(request.view()));
        tls server;
        EXPECT_EQ(drive(server, fd, str(), data_bytes, reply), request) << client.output();
        EXPECT_TRUE(server.established());
        // gnutls-cli prints what it receives.
        EXPECT_TRUE(client.wait_for_output(std::string(reply.rightstr(200).view())))
            << client.output().substr(0, 2000);
        close(fd);
        close(listener);
    }
}

// The cache is off in every engine of the system; where it is on, a client resumes its session.
TEST_F(tls_peers, gnutls_cli_resumes_a_session_with_our_caching_server) {
    const int port = next_port();
    const int listener = listen_on(port);
    // With --resume gnutls-cli connects, leaves and connects again with the session it got, hence
    // the two accepts on one listener.
    peer_process client({"gnutls-cli", "--insecure", "--resume", "--priority", rc4_sha, "-p",
                         std::to_string(port), "127.0.0.1"});
    for (int connection = 0; connection < 2; ++connection) {
        const int fd = accept_one(listener);
        tls server;
        // Set before any input. Each connection has a new engine, so the session can pass from the
        // first to the second only through the static tls::sessions.
        server.session_caching = true;
        (void)drive(server, fd, str(), 0);
        EXPECT_TRUE(server.established() || connection == 0) << client.output();
        close(fd);
    }
    // Still one after two connections: the resumed one adds no entry.
    EXPECT_EQ(tls::sessions.size(), 1);
    // It says so once the second handshake is over, which may be after our side is done with it.
    EXPECT_TRUE(client.wait_for_output("This is a resumed session")) << client.output();
    close(listener);
}

// Java 17 still has SSL 3.0 and RC4, once its list of disabled algorithms is emptied.
TEST_F(tls_peers, a_java_client_talks_ssl_3_0_to_our_server) {
    // The client accepts any certificate, offers one suite under SSLv3 and reads a reply as long
    // as its request. The line it prints is matched below, so both must change together.
    str(R"(import java.io.*;
import java.net.Socket;
import java.security.cert.X509Certificate;
import javax.net.ssl.*;

public class Client {
    public static void main(String[] arguments) throws Exception {
        TrustManager[] anyone = {new X509TrustManager() {
            public void checkClientTrusted(X509Certificate[] chain, String type) {}
            public void checkServerTrusted(X509Certificate[] chain, String type) {}
            public X509Certificate[] getAcceptedIssuers() { return new X509Certificate[0]; }
        }};
        SSLContext context = SSLContext.getInstance("SSL");
        context.init(null, anyone, null);
        SSLSocket socket = (SSLSocket) context.getSocketFactory().createSocket("127.0.0.1", Integer.parseInt(arguments[0]));
        socket.setEnabledProtocols(new String[] {"SSLv3"});
        socket.setEnabledCipherSuites(new String[] {arguments[1]});
        byte[] request = new byte[Integer.parseInt(arguments[2])];
        for (int i = 0; i < request.length; ++i) request[i] = (byte) ('a' + i % 26);
        socket.getOutputStream().write(request);
        socket.getOutputStream().flush();
        DataInputStream in = new DataInputStream(socket.getInputStream());
        byte[] reply = new byte[request.length];
        in.readFully(reply);
        System.out.println("reply " + new String(reply, 0, 10) + " " + socket.getSession().getProtocol() + " " + socket.getSession().getCipherSuite());
        socket.close();
    }
}
)")
        .write_file("Client.java");
    // Given to java through java.security.properties, whose entries override those of the
    // runtime's own file; the empty lists lift the ban on SSLv3 and RC4.
    str("jdk.tls.disabledAlgorithms=\njdk.tls.legacyAlgorithms=\n").write_file("java.security");
    output_of("javac Client.java 2>&1");
    for (const auto& [java_suite, suite] :
         {std::pair{"SSL_RSA_WITH_RC4_128_MD5", tls::TLS_RSA_WITH_RC4_128_MD5},
          std::pair{"SSL_RSA_WITH_RC4_128_SHA", tls::TLS_RSA_WITH_RC4_128_SHA}}) {
        const int port = next_port();
        const int listener = listen_on(port);
        peer_process client({"java", "-Djava.security.properties=java.security", "Client",
                             std::to_string(port), java_suite, std::to_string(data_bytes)});
        const int fd = accept_one(listener);
        std::string expected_request;
        for (int i = 0; i < data_bytes; ++i) expected_request += static_cast<char>('a' + i % 26);
        tls server;
        EXPECT_EQ(to_string(drive(server, fd, str(), data_bytes, lines_of("reply", data_bytes))),
                  expected_request)
            << client.output();
        EXPECT_EQ(server.version, from_hex("0300"));
        EXPECT_EQ(server.cipher_suite, suite);
        EXPECT_TRUE(client.wait_for_exit());
        // The client prints the first 10 bytes of the reply: "reply 0\n" is 8, and "re" starts the
        // next line. Waiting for its exit comes first, since the line is printed at the end.
        EXPECT_NE(client.output().find("reply reply 0\nre SSLv3 " + std::string(java_suite)),
                  std::string::npos)
            << client.output();
        close(fd);
        close(listener);
    }
}

} // namespace
