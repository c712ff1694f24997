// The transport against independent peers in the test's own network: server location through dnsmasq's
// NAPTR, SRV and A records, and SIP over TLS through GnuTLS's echoing server.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "callhub/identity/registration.h"
#include "callhub/net/dns/dns_resolver.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log_buffer.h"
#include "runtime/loop/select_set.h"
#include "tests/unit/callhub/sip/transport_fixture.h"
#include "tests/unit/support/peer_process.h"

namespace {

using ::testing::HasSubstr;
using clock_type = std::chrono::steady_clock;
// Bounds each wait in serve_until. A condition that never holds costs this long, and then the
// assertion around it fails and prints the logs.
constexpr auto deadline_span = std::chrono::seconds(10);

// Daemons are unpacked under build/peers, beside the build folder that holds this program.
std::filesystem::path peers_folder() {
    // Goes by the program's own path, so the result does not depend on the working directory,
    // where the tests write their keys and configuration. A program at build/a/b/test gives
    // build/a/b/../../peers, which is build/peers.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../peers";
}

std::string unpacked(const char* name) {
    return (peers_folder() / "usr/sbin" / name).string();
}

// Joins the entries in index order with nothing between them. The test that compares the positions
// of two lookups relies on that order.
std::string whole_log() {
    std::string text;
    for (int i = 0; i < log_len(); ++i) text += to_string(get_log_html(i));
    return text;
}

// The main loop's passes for the resolver and SIP, until the condition holds or the deadline passes.
template <class Condition>
bool serve_until(Condition condition) {
    // The condition is tried before each pass, so one that already holds returns without serving
    // anything. Once it has held it is not called again. Conditions that drain a peer into a
    // variable need this, since a second call would overwrite what the first one took.
    for (const auto end = clock_type::now() + deadline_span; clock_type::now() < end;) {
        if (condition()) return true;
        timeout pass_limit; // so that a pass without sockets or timers still ends
        pass_limit.callback(rtimestamp::ms2ticks(20), [] {});
        // The sets are collected anew in each pass, because serving one pass can open or close the
        // sockets that the next must watch.
        select_set sets;
        dns_resolver::collect_sockets(sets);
        collect_sip_listeners(sets);
        collect_sip_connections(sets);
        sets.wait_and_serve([](const select_set& ready) {
            serve_sip_listeners(ready);
            dns_resolver::serve_sockets(ready);
            serve_sip_connections(ready);
        });
    }
    // One last try: the pass that ran up to the deadline may have made the condition true.
    return condition();
}

// Asks the system for listening sockets instead of connecting, so the daemon sees no stray
// connection. The headers are turned off, so a line of output means a listener: for udp and 53 the
// filter is 'sport = :53'. The address it listens on is not looked at.
bool port_open(const std::string& protocol, int port) {
    return !output_of("ss -Hln --" + protocol + " 'sport = :" + std::to_string(port) + "'").empty();
}

class transport_peers : public transport_test {
protected:
    transport_peers() {
        log_clear();
        // The order matters: the loop raises every category, and only then is TLS set back to 3.
        for (int& level : log_level) level = 9;
        log_level[LOG_TLS] = 3;
    }

    // dnsmasq on 127.0.0.1 with these records alone, and our resolver pointed at it. dnsmasq leaves root for
    // a user of its own, which this namespace lacks: it runs as a user of a nested one.
    static peer_process name_server(const std::vector<std::string>& records) {
        // Ports below 1024 need a privilege over the network namespace that a process in a nested
        // user namespace does not have. This lifts the limit, so that dnsmasq can bind port 53.
        // The stream is a temporary, so the value is written out before the daemon starts.
        std::ofstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") << "0";
        std::vector<std::string> arguments = {"unshare",
                                              "--user",
                                              "--map-user=1000",
                                              "--map-group=1000",
                                              unpacked("dnsmasq"),
                                              "--keep-in-foreground",
                                              "--log-facility=-",
                                              "--conf-file=/dev/null",
                                              "--no-resolv",
                                              "--no-hosts",
                                              "--listen-address=127.0.0.1",
                                              "--bind-interfaces",
                                              "--pid-file=",
                                              "--local-ttl=300"};
        // The options before this keep the machine's own configuration, upstream servers and hosts
        // file out, so the answers come from the test's records alone. Running in the foreground
        // keeps dnsmasq the process started here, and its log goes to standard error.
        arguments.insert(arguments.end(), records.begin(), records.end());
        use_dhcp = "false";
        static_dns_server1 = "127.0.0.1";
        return peer_process(arguments);
    }
};

TEST_F(transport_peers, locate_the_server_through_dnsmasqs_naptr_srv_and_a_records) {
    udp_peer server;
    // A NAPTR record reads order, preference, flag, service, expression and replacement. Flag S
    // makes the replacement a name for an SRV lookup. The lower order is tried first, so TCP with
    // 10 comes before UDP with 20. The SRV record then supplies the port that the test's peer was
    // given.
    peer_process dnsmasq =
        name_server({"--naptr-record=pbx.test,20,10,S,SIP+D2U,,_sip._udp.pbx.test",
                     "--naptr-record=pbx.test,10,10,S,SIP+D2T,,_sip._tcp.pbx.test",
                     "--srv-host=_sip._udp.pbx.test,sip1.pbx.test," + std::to_string(server.port()) + ",0,10",
                     "--host-record=sip1.pbx.test,127.0.0.1"});
    // The request must not go out before dnsmasq listens, or the first query would find nobody.
    ASSERT_TRUE(serve_until([] { return port_open("udp", 53); })) << dnsmasq.output();

    // The TCP service is first in order but has no SRV record: the walk goes on to UDP.
    sip_message request = outgoing_request(m_options, "sip:pbx.test");
    // This only begins the work: the lookups are answered in the passes of serve_until below. The
    // request has to stay alive meanwhile, as the transport writes the destination it finds into
    // it.
    send_packet(request);
    std::vector<std::string> got;
    ASSERT_TRUE(serve_until([&] { return !(got = server.drain()).empty(); }))
        << whole_log() << dnsmasq.output();
    EXPECT_THAT(got[0], testing::StartsWith("OPTIONS sip:pbx.test SIP/2.0"));
    const std::string log = whole_log();
    // A TCP lookup missing from the log would make find return npos, the greatest value, and the
    // comparison would fail. So this checks that TCP was tried as well as that it came first.
    EXPECT_LT(log.find("srv tcp _sip._tcp.pbx.test"), log.find("srv udp _sip._udp.pbx.test"));
    EXPECT_EQ(to_string(utils::readable_ip(request.destination_transport, request.destination)),
              "udp:127.0.0.1:" + std::to_string(server.port()));
    // The peer answers nothing, so the test ends the request itself. Otherwise its timer would go
    // on sending copies.
    request.completed = true;
    request.retransmit_timer.clear();
}

// RFC 3403, 4.1: a NAPTR record's regular expression rewrites the user part into the next name to look up,
// here the SRV name of a gateway chosen by the number's last four digits: the greedy first group leaves
// them to the second.
TEST_F(transport_peers, rewrite_the_number_by_a_naptr_record_s_expression) {
    udp_peer server;
    // For 4255550100 the first group takes 425555 and the second 0100, so the result is
    // _sip._udp.gw0100.pbx.test. The exclamation marks delimit the expression and its
    // substitution, and the field after the last comma stays empty, because a record uses either
    // an expression or a replacement.
    peer_process dnsmasq = name_server(
        {"--naptr-record=pbx.test,10,10,S,SIP+D2U,!^([0-9]*)([0-9]{4})$!_sip._udp.gw\\2.pbx.test!,",
         "--srv-host=_sip._udp.gw0100.pbx.test,sip1.pbx.test," + std::to_string(server.port()) + ",0,10",
         "--host-record=sip1.pbx.test,127.0.0.1"});
    ASSERT_TRUE(serve_until([] { return port_open("udp", 53); })) << dnsmasq.output();

    sip_message request = outgoing_request(m_options, "sip:4255550100@pbx.test");
    send_packet(request);
    std::vector<std::string> got;
    ASSERT_TRUE(serve_until([&] { return !(got = server.drain()).empty(); }))
        << whole_log() << dnsmasq.output();
    // Only the name to look up is rewritten. The request line keeps the URI that was asked for.
    EXPECT_THAT(got[0], testing::StartsWith("OPTIONS sip:4255550100@pbx.test SIP/2.0"));
    EXPECT_THAT(whole_log(), HasSubstr("srv udp _sip._udp.gw0100.pbx.test"));
    request.completed = true;
    request.retransmit_timer.clear();
}

TEST_F(transport_peers, carry_sip_over_tls_to_gnutls_and_refuse_a_server_of_another_name) {
    output_of(
        "openssl genrsa -traditional -out key.pem 1024 2>/dev/null && openssl req -new -x509 -key key.pem "
        "-out cert.pem -days 2 -subj '/O=Test/CN=pbx.example' 2>/dev/null");
    const int port = 15061;
    // The priority list starts from NONE and adds one protocol version, one key exchange, one
    // cipher and one MAC, so a handshake that completes has used just these.
    peer_process gnutls({"gnutls-serv", "--echo", "--priority",
                         "NONE:+VERS-TLS1.0:+RSA:+ARCFOUR-128:+SHA1:+COMP-NULL:+SIGN-ALL", "--x509keyfile",
                         "key.pem", "--x509certfile", "cert.pem", "-p", std::to_string(port),
                         "--disable-client-cert"});
    ASSERT_TRUE(serve_until([&] { return port_open("tcp", port); })) << gnutls.output();

    // The echo server sends our OPTIONS back: we answer it on the connection, and our answer comes back too.
    sip_message request = outgoing_request(m_options, "sips:127.0.0.1:" + std::to_string(port));
    // The hop gives the address to connect to, while the host of the request URI is the name that
    // the certificate must carry. It differs from the certificate's pbx.example in case alone,
    // which must not matter.
    request.request_uri = str("sip:200@PBX.example");
    send_packet(request);
    const std::string key = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(serve_until([] {
        return whole_log().find("No request found for response") != std::string::npos;
    })) << whole_log()
        << gnutls.output();
    EXPECT_THAT(whole_log(), HasSubstr("SIP Rx tls:" + key));
    EXPECT_NE(sip_tcp_connections.lookup(str(key)), nullptr);

    sip_message other = outgoing_request(m_options, "sips:127.0.0.1:" + std::to_string(port));
    other.request_uri = str("sip:200@other.example");
    // Without emptying the table the second request would find the connection already open to this
    // address, and no certificate would be checked against other.example.
    sip_tcp_connections = {};
    send_packet(other);
    EXPECT_TRUE(serve_until([&] { return sip_tcp_connections.lookup(str(key)) == nullptr; }));
    EXPECT_THAT(whole_log(), HasSubstr("SIP connection to " + key + " closed"));
    // Nothing is retransmitted over a stream, so the timer left to stop is the one of the
    // transaction.
    for (sip_message* sent : {&request, &other}) {
        sent->completed = true;
        sent->transaction_timer.clear();
    }
}

// Kamailio speaks no TLS that this system speaks, so a relay of Java's, which still can, ends TLS in front of
// Kamailio's TCP port: a TLS front end, not a proxy.
void write_tls_relay() {
    // The relay takes its own port and Kamailio's as arguments. Each client gets a TCP connection
    // of its own and two threads, one for each direction. When one side reaches its end, closing
    // the output stream closes the other socket too, which ends the opposite direction.
    str(R"(import java.io.*;
import java.net.*;
import java.security.KeyStore;
import javax.net.ssl.*;

public class Relay {
    public static void main(String[] arguments) throws Exception {
        KeyStore keys = KeyStore.getInstance("PKCS12");
        keys.load(new FileInputStream("relay.p12"), "relay".toCharArray());
        KeyManagerFactory managers = KeyManagerFactory.getInstance("SunX509");
        managers.init(keys, "relay".toCharArray());
        SSLContext context = SSLContext.getInstance("TLS");
        context.init(managers.getKeyManagers(), null, null);
        SSLServerSocket server = (SSLServerSocket) context.getServerSocketFactory().createServerSocket(
            Integer.parseInt(arguments[0]), 5, InetAddress.getByName("127.0.0.1"));
        server.setEnabledProtocols(new String[] {"TLSv1"});
        server.setEnabledCipherSuites(new String[] {"SSL_RSA_WITH_RC4_128_SHA", "SSL_RSA_WITH_RC4_128_MD5"});
        System.out.println("relay listening");
        for (;;) {
            SSLSocket client = (SSLSocket) server.accept();
            Socket registrar = new Socket("127.0.0.1", Integer.parseInt(arguments[1]));
            pump(client.getInputStream(), registrar.getOutputStream());
            pump(registrar.getInputStream(), client.getOutputStream());
        }
    }

    static void pump(InputStream in, OutputStream out) {
        new Thread(() -> {
            byte[] buffer = new byte[65536];
            try {
                for (int n; (n = in.read(buffer)) > 0;) {
                    out.write(buffer, 0, n);
                    out.flush();
                }
                out.close();
            } catch (IOException ended) {
            }
        }).start();
    }
}
)")
        .write_file("Relay.java");
    // Java's default lists shut out TLSv1 and RC4 even where a program enables them, so both lists
    // are emptied. Properties not named here keep their defaults.
    str("jdk.tls.disabledAlgorithms=\njdk.tls.legacyAlgorithms=\n").write_file("java.security");
    output_of(
        "openssl genrsa -traditional -out key.pem 1024 2>/dev/null && openssl req -new -x509 -key key.pem "
        "-out cert.pem -days 2 -subj '/O=Test/CN=127.0.0.1' 2>/dev/null && openssl pkcs12 -export -inkey "
        "key.pem -in cert.pem -out relay.p12 -passout pass:relay && javac Relay.java 2>&1");
}

TEST_F(transport_peers, register_an_identity_with_kamailio_over_udp_tcp_and_tls) {
    const auto libraries = peers_folder() / "usr/lib/x86_64-linux-gnu/kamailio";
    const auto config = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                        "../../../tests/unit/callhub/sip/transport_kamailio.cfg";
    std::filesystem::create_directory("run");
    // The variable is set only while Kamailio starts. The openssl, javac and java commands that
    // follow must not load the unpacked libraries.
    setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    peer_process kamailio({unpacked("kamailio"), "-f", config.string(), "-L",
                           (libraries / "modules").string(), "-DD", "-E", "-Y",
                           std::filesystem::absolute("run").string()});
    unsetenv("LD_LIBRARY_PATH");
    write_tls_relay();
    peer_process relay({"java", "-Djava.security.properties=java.security", "Relay", "5081", "5080"},
                       "relay.log");
    // All three listeners must be up, since the relay connects to port 5080 for each client that
    // it accepts on 5081.
    ASSERT_TRUE(serve_until([] {
        return port_open("tcp", 5080) && port_open("udp", 5080) && port_open("tcp", 5081);
    })) << kamailio.output()
        << relay.output();

    // The defaults come before the loop sets the identity's values, which they would otherwise
    // overwrite.
    apply_setting_defaults();
    init_identities();
    for (const char* transport : {"udp", "tcp", "tls"}) {
        const bool secure = transport == std::string("tls");
        user_active[0] = true;
        user_name[0] = "101";
        user_host[0] = "127.0.0.1";
        user_outbound[0] = str::sprintf("sip:127.0.0.1:%d;transport=%s", secure ? 5081 : 5080, transport);
        // Called after all the values are in place, as this is what makes the registration act on
        // them.
        registrations[0].setting_changed();
        EXPECT_TRUE(serve_until([] { return registrations[0].is_registered(); }))
            << transport << whole_log() << kamailio.output() << relay.output();
        // Through the relay, Kamailio sees TCP.
        EXPECT_THAT(kamailio.output(), HasSubstr(std::string("request REGISTER from 127.0.0.1 over ") +
                                                 (secure ? "tcp" : transport)));
        EXPECT_EQ(registrations[0].reg.destination_transport.serialize(), transport);
        // Ends this registration before the next transport is tried. Otherwise is_registered would
        // still hold from this round, and the next wait would return at once.
        user_active[0] = false;
        registrations[0].setting_changed();
        serve_until([] { return !registrations[0].is_registered(); });
    }
}

} // namespace
