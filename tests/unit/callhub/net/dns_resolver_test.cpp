/*
 * Runs the resolver against UDP sockets on loopback that play the name servers. A test requests a
 * name, reads the query on the `server` socket, builds an answer from it, sends that to the
 * address the query came from, and calls `deliver` to hand it to `dns_services`. It then looks at
 * the callbacks, the pending count and the cache. Time is a test clock, so resends and expiry
 * happen when a test advances it, while waiting for a datagram takes real time, at most two
 * seconds.
 */
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "callhub/net/dns/dns_resolver.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/net/socket.h"
#include "runtime/string/bytes.h"
#include "runtime/text/lists.h"
#include "tests/unit/callhub/net/resource_record.h"
#include "tests/unit/support/support.h"

namespace {

// A UDP socket on a loopback address of our choice: the servers, honest or not.
class peer {
public:
    explicit peer(const char* address, int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in local{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
        inet_pton(AF_INET, address, &local.sin_addr);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << address << ":" << port;
    }

    // The next query, and where it came from.
    str receive(ip_port& from) {
        // On a timeout the assertion leaves only `wait_readable`; the read below still runs, and
        // the test goes on with whatever it returns.
        wait_readable(fd_);
        return utils::recv_udp_packet4(fd_, from);
    }

    void send(const ip_port& to, const str& datagram) { utils::send_udp_packet(fd_, to, datagram); }

    bool heard_nothing() {
        // Doesn't wait, and takes a datagram off the queue if there is one.
        ip_port from;
        return utils::recv_udp_packet4(fd_, from).empty();
    }

    void drain() {
        ip_port from;
        // Stops at the first empty result, which stands for a queue with nothing left.
        while (!utils::recv_udp_packet4(fd_, from).empty()) {
        }
    }

    // Must return void, since a fatal assertion returns from the function it stands in.
    static void wait_readable(int fd) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        timeval limit{2, 0};
        ASSERT_EQ(select(fd + 1, &ready, nullptr, nullptr, &limit), 1);
    }

private:
    descriptor fd_;
};

// Whatever the resolver's socket has: it is handed on as the main loop would.
void deliver() {
    // Handles one datagram per call, so a test that sends two answers calls this twice. The sender
    // is passed along because the resolver judges an answer by its address and port too.
    peer::wait_readable(fd_dns4);
    ip_port sender;
    const str message = utils::recv_udp_packet4(fd_dns4, sender);
    dns_services.on_pdu_available(message, sender);
}

// Keeps the letters' case and uses no pointers, so tests can send names in mixed case or with an
// owner written out in full.
str wire_name(const char* name) {
    byte_writer out;
    for (const str& label : utils::split_list(name, '.')) out.u8(label.length()).bytes(label);
    return out.u8(0).result();
}

// An answer to `query`: its header with QR set, its question, then the records.
str answer_to(const str& query, const str& records, int count, int rcode = 0) {
    // Everything after the 12-byte header is copied as the question, so the query must hold
    // nothing else. `count` is not derived from `records` and has to match them; `rcode` goes into
    // the low four bits of the flags.
    byte_reader in(query);
    const int id = in.u16();
    return byte_writer()
        .u16(id)
        .u16(0x8180 | rcode)
        .u16(1)
        .u16(count)
        .u16(0)
        .u16(0)
        .bytes(query.substr(12))
        .bytes(records)
        .result();
}

// Offset 12 is where the question's name starts in what `answer_to` builds, so as an owner this
// means the name that was asked.
const str question = from_hex("c00c");
const str a_192_0_2_7 = from_hex("c0000207");

struct dns_resolving : testing::Test {
    // With DHCP off and one static server, queries go to the `server` socket. The empty domain
    // keeps a suffix from the settings out of the tests.
    dns_resolving() {
        use_dhcp = "false";
        static_dns_server1 = "127.0.0.1";
        static_dns_domain.clear();
    }

    // Asks for (name, type) and returns the query as the server got it.
    str ask(const char* name, dns_type type) {
        // Keeps the query's source address in `resolver`, which is where the test must send its
        // answer.
        dns_services.request_dns(name, type, callback_argument([] { ++callbacks; }));
        return server.receive(resolver);
    }

    str cached(const char* name, dns_type type) {
        str value;
        // Tells two cases apart: an empty string is a cached negative answer, while "(none)" means
        // there is no entry.
        return dns_services.cache_lookup(name, type, value) ? value : str("(none)");
    }

    // Static so that the callbacks, lambdas without a capture, can reach it. Loops over several
    // cases set it back to 0 for each.
    static inline int callbacks = 0;
    test_clock clock;
    // Bound when the fixture is built, so the socket is there before the first query is sent.
    peer server{"127.0.0.1", dns_port};
    ip_port resolver;
};

TEST_F(dns_resolving, takes_an_answer_with_its_alias_chain_in_any_case) {
    const str query = ask("Alias.Example.com", dns_a);
    EXPECT_EQ(query.substr(12), wire_name("alias.example.com") + from_hex("0001 0001"));
    // The query went out in lower case. The alias target comes back in mixed case and must still
    // link the CNAME to the A record.
    const str target = wire_name("HOST.example.COM");
    server.send(resolver, answer_to(query,
                                    resource_record(question, rr_cname, 300, target) +
                                        resource_record(target, rr_a, 30, a_192_0_2_7),
                                    2));
    deliver();
    EXPECT_EQ(callbacks, 1);
    // The address is stored under the name that was asked as well as under the alias target, so a
    // lookup needn't follow the chain.
    EXPECT_EQ(cached("alias.example.com", dns_a), "192.0.2.7");
    EXPECT_EQ(cached("ALIAS.example.com", dns_a), "192.0.2.7");
    EXPECT_EQ(dns_services.resolve_alias("alias.example.com"), "host.example.com");
    // 59 seconds and then one more meet both sides of the 60-second limit.
    clock.advance_s(59);
    EXPECT_EQ(cached("host.example.com", dns_a), "192.0.2.7"); // a TTL of 30 lives 60 seconds
    clock.advance_s(1);
    EXPECT_EQ(cached("host.example.com", dns_a), "(none)");
}

// Each answer here must leave the query pending, or cache nothing but what the question's chain owns.
TEST_F(dns_resolving, refuses_hostile_answers) {
    struct case_ {
        const char* what;
        std::function<str(const str& query)> answer;
        const char* sender; // address and port
        int sender_port;
        // Whether the answer settles the query: the callback runs and nothing stays pending. An
        // answer can be taken and still give only a negative entry.
        bool taken;
        // Empty for a negative entry, "(none)" where the query is still open.
        const char* value_of_host; // the A entry of host.example.com afterwards
    };
    const str host = wire_name("host.example.com");
    const str foreign = wire_name("bank.example.com");
    const case_ cases[] = {
        {"wrong id",
         [&](const str& q) {
             str a = answer_to(q, resource_record(question, rr_a, 60, a_192_0_2_7), 1);
             // XOR with a value other than zero changes the byte whatever id was drawn, so this
             // can't match by chance.
             a.set_character(0, a[0] ^ 0x55);
             return a;
         },
         "127.0.0.1", dns_port, false, "(none)"},
        {"wrong question",
         [&](const str& q) {
             return answer_to(q.leftstr(12) + wire_name("evil.example.com") + from_hex("0001 0001"),
                              resource_record(question, rr_a, 60, a_192_0_2_7), 1);
         },
         "127.0.0.1", dns_port, false, "(none)"},
        {"wrong question type",
         [&](const str& q) {
             // Replaces the last four bytes, type and class: 001c is AAAA where A was asked.
             return answer_to(q.leftstr(q.length() - 4) + from_hex("001c 0001"),
                              resource_record(question, rr_a, 60, a_192_0_2_7), 1);
         },
         "127.0.0.1", dns_port, false, "(none)"},
        {"wrong sender port",
         [&](const str& q) { return answer_to(q, resource_record(question, rr_a, 60, a_192_0_2_7), 1); },
         "127.0.0.1", 5353, false, "(none)"},
        {"wrong sender",
         [&](const str& q) { return answer_to(q, resource_record(question, rr_a, 60, a_192_0_2_7), 1); },
         "127.0.0.2", dns_port, false, "(none)"},
        {"a foreign owner",
         [&](const str& q) {
             // The foreign record comes first, so taking simply the first A record would give
             // 10.0.0.1.
             return answer_to(q,
                              resource_record(foreign, rr_a, 60, from_hex("0a000001")) +
                                  resource_record(question, rr_a, 60, a_192_0_2_7),
                              2);
         },
         "127.0.0.1", dns_port, true, "192.0.2.7"},
        {"a pointer loop in the owner",
         [&](const str& q) {
             // 0x22 is 34 = 12 + 18 + 4, the place of this record itself: header, name, and type
             // with class come before it.
             return answer_to(q, from_hex("c0 22") + resource_record(str(), rr_a, 60, a_192_0_2_7).substr(1),
                              1);
         },
         "127.0.0.1", dns_port, true, ""},
        {"a forward pointer in the answer",
         [&](const str& q) {
             // 0x40 is 64, ahead of the record, which starts at 34.
             return answer_to(q, resource_record(from_hex("c0 40"), rr_a, 60, a_192_0_2_7), 1);
         },
         "127.0.0.1", dns_port, true, ""},
        {"a CNAME cycle",
         [&](const str& q) {
             // The name asked leads to the other name and that one leads back, so following the
             // chain must stop by itself.
             const str other = wire_name("other.example.com");
             return answer_to(q,
                              resource_record(question, rr_cname, 60, other) +
                                  resource_record(other, rr_cname, 60, host),
                              2);
         },
         "127.0.0.1", dns_port, true, ""},
        {"an over-long alias",
         [&](const str& q) {
             // Five labels of 64 bytes and the final zero are 321 bytes, over the limit of 255.
             str name;
             for (int i = 0; i < 5; ++i) name += str("\x3f") + str(std::string(63, 'a'));
             return answer_to(q, resource_record(question, rr_cname, 60, name + str('\0', 1)), 1);
         },
         "127.0.0.1", dns_port, true, ""},
        {"an A record of 5 bytes",
         [&](const str& q) {
             return answer_to(q, resource_record(question, rr_a, 60, from_hex("c000020701")), 1);
         },
         "127.0.0.1", dns_port, true, ""},
    };
    for (const case_& c : cases) {
        // Without this, an entry or alias from the case before could answer for this one.
        dns_services.clear();
        callbacks = 0;
        const str query = ask("host.example.com", dns_a);
        // The server's address and port are already bound by the fixture, so its own socket is
        // used; any other sender gets a socket for this case.
        if (std::string(c.sender) == "127.0.0.1" && c.sender_port == dns_port) {
            server.send(resolver, c.answer(query));
        } else {
            peer sender(c.sender, c.sender_port);
            sender.send(resolver, c.answer(query));
        }
        deliver();
        EXPECT_EQ(callbacks, c.taken ? 1 : 0) << c.what;
        EXPECT_EQ(dns_services.pending(), c.taken ? 0 : 1) << c.what;
        EXPECT_EQ(cached("host.example.com", dns_a), c.value_of_host) << c.what;
        EXPECT_EQ(cached("bank.example.com", dns_a), "(none)") << c.what;
        // The cycle leaves a negative entry for its second name too, not just for the one asked.
        EXPECT_EQ(cached("other.example.com", dns_a),
                  c.taken && std::string(c.what) == "a CNAME cycle" ? "" : "(none)")
            << c.what;
        dns_services.resolve_alias("host.example.com"); // ends
        // A query gives up after 19.5 seconds, so 20 are enough to end one whose answer was
        // refused.
        clock.advance_s(20);                            // and whatever is pending gives up
        // The resends of a refused case are queued here. Left alone, the next `ask` would read one
        // of them in place of its own query.
        server.drain();
    }
}

TEST_F(dns_resolving, merges_equal_queries_and_calls_back_in_order) {
    // Static for the same reason as `callbacks`: the lambdas capture nothing and get their number
    // as an argument.
    static std::vector<int> order;
    dns_services.request_dns("host.example.com", dns_a,
                             callback_argument([](int n) { order.push_back(n); }, 1));
    dns_services.request_dns("HOST.example.com", dns_a,
                             callback_argument([](int n) { order.push_back(n); }, 2));
    dns_services.request_dns("host.example.com", dns_a,
                             callback_argument([](int n) { order.push_back(n); }, 3));
    EXPECT_TRUE(order.empty());
    // The three requests differ at most in case, so they share one query, and a single answer must
    // serve them all.
    EXPECT_EQ(dns_services.pending(), 1);
    const str query = server.receive(resolver);
    server.send(resolver, answer_to(query, resource_record(question, rr_a, 60, a_192_0_2_7), 1));
    deliver();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // The server that answered is remembered, in the compact form of its address.
    EXPECT_EQ(dns_resolver::best_server, utils::compact_ip("127.0.0.1"));
}

TEST_F(dns_resolving, resends_on_schedule_then_caches_a_negative_answer) {
    const str query = ask("host", dns_aaaa);
    // Counted from the first send: the gaps are 500, 1000 and 2000 ms, then 4000 three times.
    const int at_ms[] = {500, 1500, 3500, 7500, 11500, 15500};
    int now = 0;
    for (int due : at_ms) {
        // Goes to one millisecond before the resend is due, and the last millisecond then sets it
        // off. For the second entry that is 1500 - 500 - 1 = 999, then 1.
        clock.advance_ms(due - now - 1);
        ip_port from;
        now = due;
        clock.advance_ms(1);
        // The whole datagram is compared, so a resend keeps its id and an answer to an earlier
        // copy still fits.
        EXPECT_EQ(server.receive(from), query) << due;
    }
    // The last copy gets 4000 ms as well, so the query fails at 15500 + 4000 = 19500 ms.
    clock.advance_ms(3999);
    EXPECT_EQ(callbacks, 0);
    clock.advance_ms(1);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(cached("host", dns_aaaa), "");
    clock.advance_s(60);
    EXPECT_EQ(cached("host", dns_aaaa), "(none)");
}

TEST_F(dns_resolving, caches_failures_by_their_kind) {
    struct case_ {
        // A name error and a refusal are kept for a minute, a server failure for only five
        // seconds, so that the name is soon asked again.
        int rcode;
        int lifetime_s;
    } cases[] = {{rcode_name_error, 60}, {rcode_refused, 60}, {rcode_server_failure, 5}};
    for (const case_& c : cases) {
        callbacks = 0;
        // The name is the same in each case; the last check of a case shows that its entry is gone
        // before the next one asks.
        const str query = ask("nowhere.example.com", dns_srv);
        server.send(resolver, answer_to(query, str(), 0, c.rcode));
        deliver();
        EXPECT_EQ(callbacks, 1) << c.rcode;
        clock.advance_s(c.lifetime_s - 1);
        EXPECT_EQ(cached("nowhere.example.com", dns_srv), "") << c.rcode;
        clock.advance_s(1);
        EXPECT_EQ(cached("nowhere.example.com", dns_srv), "(none)") << c.rcode;
    }
}

// A set lives as long as its shortest record; records of other owners neither join it nor shorten it.
TEST_F(dns_resolving, caches_srv_and_naptr_sets_of_the_question_alone) {
    const str target = wire_name("pbx.example.com");
    const str other = wire_name("other.example.com");
    const str srv_query = ask("_sip._udp.sets.example.com", dns_srv);
    // The set lives 120 seconds. The record with port 0 is dropped, so its 30 seconds don't count,
    // and neither do the 70 of the other owner.
    server.send(resolver,
                answer_to(srv_query,
                          resource_record(question, rr_srv, 300, from_hex("000a 0014 13c4") + target) +
                              resource_record(question, rr_srv, 120, from_hex("0014 0000 13c5") + target) +
                              resource_record(question, rr_srv, 30, from_hex("0001 0001 0000") + target) +
                              resource_record(other, rr_srv, 70, from_hex("0001 0001 13c4") + target),
                          4));
    deliver();
    const str naptr_query = ask("sets.example.com", dns_naptr);
    server.send(
        resolver,
        answer_to(naptr_query,
                  resource_record(question, rr_naptr, 200, from_hex("0064 000a 01 53 00 00") + target) +
                      resource_record(other, rr_naptr, 70, from_hex("0001 0001 01 53 00 00") + target),
                  2));
    deliver();
    EXPECT_EQ(cached("_sip._udp.sets.example.com", dns_srv),
              "10 20 pbx.example.com 5060\r\n20 0 pbx.example.com 5061\r\n");
    EXPECT_EQ(cached("sets.example.com", dns_naptr), "100 10 S - - pbx.example.com\r\n");
    // The clock has not moved since either set was stored, so both ages are counted from here. At
    // 119 seconds a lifetime taken from the dropped or the foreign record would already be over.
    clock.advance_s(119);
    EXPECT_NE(cached("_sip._udp.sets.example.com", dns_srv), "(none)");
    clock.advance_s(1);
    EXPECT_EQ(cached("_sip._udp.sets.example.com", dns_srv), "(none)");
    EXPECT_NE(cached("sets.example.com", dns_naptr), "(none)"); // the foreign 70 seconds don't count
    // 119 + 1 + 80 = 200 seconds, the TTL of the question's own NAPTR record.
    clock.advance_s(80);
    EXPECT_EQ(cached("sets.example.com", dns_naptr), "(none)");
}

TEST_F(dns_resolving, answers_an_unaskable_name_negatively_but_later) {
    // One character over the longest label, so no query can be built for it.
    const str name(std::string(64, 'a') + ".example.com");
    dns_services.request_dns(name, dns_a, callback_argument([] { ++callbacks; }));
    // The callback must not run inside `request_dns`, where the caller may not be ready for it. It
    // comes from a timer that is due at once, which advancing by 0 ms sets off.
    EXPECT_EQ(callbacks, 0);
    clock.advance_ms(0);
    EXPECT_EQ(callbacks, 1);
    // A value that is not empty beforehand shows that the lookup really wrote the empty result.
    str value = "unchanged";
    EXPECT_TRUE(dns_services.cache_lookup(name, dns_a, value));
    EXPECT_EQ(value, "");
}

// RFC 6761, 6.4: without it, a base with no reachable server waits out every resend for such a name.
TEST_F(dns_resolving, answers_a_name_in_the_invalid_domain_negatively_without_asking) {
    // A deeper name, one in mixed case with a final dot, and the bare domain: the last label
    // decides, whatever its case.
    for (const char* name : {"provisioning.example.invalid", "Host.INVALID.", "invalid"}) {
        callbacks = 0;
        dns_services.request_dns(name, dns_a, callback_argument([] { ++callbacks; }));
        clock.advance_ms(0);
        EXPECT_EQ(callbacks, 1) << name;
        str value = "unchanged";
        EXPECT_TRUE(dns_services.cache_lookup(name, dns_a, value)) << name;
        EXPECT_EQ(value, "") << name;
    }
    // Has to come before the `ask` below, which does send a query to this socket.
    EXPECT_TRUE(server.heard_nothing());
    // Only the top-level domain is special.
    EXPECT_FALSE(ask("invalid.example.com", dns_a).empty());
}

TEST_F(dns_resolving, without_servers_asks_the_llmnr_group_and_takes_an_answer_from_its_port) {
    static_dns_server1.clear();
    // Sends multicast over loopback, so the query to the group stays on this machine and reaches
    // the responder. It changes the network setup and needs the rights for that.
    output_of("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo");
    const int responder = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    // Must be set before `bind` to have an effect on it.
    setsockopt(responder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in any{.sin_family = AF_INET, .sin_port = htons(llmnr_port), .sin_addr = {}, .sin_zero = {}};
    ASSERT_EQ(bind(responder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ip_mreq group{};
    inet_pton(AF_INET, "224.0.0.252", &group.imr_multiaddr);
    // Joins on the loopback interface, the one the route above leads to.
    inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
    ASSERT_EQ(setsockopt(responder, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);

    dns_services.request_dns("printer", dns_a, callback_argument([] { ++callbacks; }));
    peer::wait_readable(responder);
    // Fills `resolver`, so both answers below go to the socket that sent the query.
    const str query = utils::recv_udp_packet4(responder, resolver);
    ASSERT_EQ(query.substr(12), wire_name("printer") + from_hex("0001 0001"));

    const str answer = answer_to(query, resource_record(question, rr_a, 60, a_192_0_2_7), 1);
    // The content is right and only the source port is wrong, so the query must stay open for the
    // next answer.
    peer("127.0.0.9", dns_port).send(resolver, answer); // not an LLMNR responder's port
    deliver();
    EXPECT_EQ(callbacks, 0);
    utils::send_udp_packet(responder, resolver, answer);
    deliver();
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(cached("printer", dns_a), "192.0.2.7");
    // An answer by way of the group doesn't make its sender the preferred server.
    EXPECT_TRUE(dns_resolver::best_server.empty());
    // A plain descriptor, unlike the one in `peer`, so it is closed by hand.
    close(responder);
}

TEST_F(dns_resolving, lists_the_cache_escaped) {
    // Puts angle brackets in both the name and the value, since each can come from the network and
    // ends up in a page. The last column is the lifetime left, still 120 as the clock has not
    // moved.
    dns_services.add_cache("x<b>.example.com", "<script>", 120, dns_cname);
    EXPECT_EQ(
        dns_services.get_html(),
        "<tr><td>CNAME</td><td>x&#60;b&#62;.example.com</td><td>&#60;script&#62;</td><td>120</td></tr>\r\n");
    dns_services.clear();
    EXPECT_EQ(dns_services.get_html(), "");
}

} // namespace
