#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callhub/call/call.h"
#include "callhub/directory/identity_data.h"
#include "callhub/directory/ldap.h"
#include "callhub/net/dns/dns_resolver.h"
#include "callhub/shell/settings/setting_table.h"
#include "tests/unit/callhub/dect/dect_fixture.h"
#include "tests/unit/support/support.h"

namespace {

constexpr int identity = 2;

// A lookup without a socket whose bind went out: the answers come through on_ldap_message.
struct ldap_lookup : ::testing::Test {
    ldap lookup;

    ldap_lookup() {
        lookup.identity = identity;
        lookup.ldp_idx = 20;
        lookup.for_call = false;
        lookup.name_filter = "(|(cn=%)(sn=%))";
        lookup.number_filter = "(telephoneNumber=%)";
        lookup.name_attributes = "cn  sn";
        lookup.number_attributes = "telephoneNumber mobile";
        lookup.display_name = "%cn";
        identities[identity].ldap_cache.clear();
        lookup.bind_request();
    }
    ~ldap_lookup() override { identities[identity].ldap_cache.clear(); }

    void bind() {
        lookup.on_ldap_message(from_hex("30 0C 02 01 01 61 07 0A 01 00 04 00 04 00"));
        ASSERT_TRUE(lookup.bound);
        lookup.ldap_lookup("*"); // search id 2
    }
};

// A SearchResultEntry of message 2 with one attribute and its values.
str entry(const str& type, std::initializer_list<const char*> values) {
    str set;
    for (const char* v : values) set += ber::element(0x04, v);
    const str attribute = ber::element(0x30, ber::element(0x04, type) + ber::element(0x31, set));
    return ber::element(0x30, ber::integer(2) + ber::element(0x64, ber::element(0x04, "cn=x") +
                                                                       ber::element(0x30, attribute)));
}

str entry2(const str& name, const str& number) {
    const str cn =
        ber::element(0x30, ber::element(0x04, "cn") + ber::element(0x31, ber::element(0x04, name)));
    const str tel = ber::element(0x30, ber::element(0x04, "telephoneNumber") +
                                           ber::element(0x31, ber::element(0x04, number)));
    return ber::element(0x30, ber::integer(2) + ber::element(0x64, ber::element(0x04, "cn=x") +
                                                                       ber::element(0x30, cn + tel)));
}

const str done = from_hex("30 0C 02 01 02 65 07 0A 01 00 04 00 04 00");

TEST(ldap_encoding, requests_as_a_server_reads_them) {
    ldap lookup;
    lookup.username = "cn=admin";
    lookup.password = "pw";
    EXPECT_EQ(lookup.bind_request(),
              from_hex("30 16 02 01 01 60 11 02 01 03 04 08 63 6E 3D 61 64 6D 69 6E 80 02 70 77"));
    lookup.base = "o=x";
    lookup.name_attributes = "cn";
    EXPECT_EQ(lookup.search_request(from_hex("87 02 63 6E")),
              from_hex("30 23 02 01 02 63 1E 04 03 6F 3D 78 0A 01 02 0A 01 00 02 01 32 02 01 00 01 01 00 "
                       "87 02 63 6E 30 04 04 02 63 6E"));
    EXPECT_EQ(lookup.unbind_request(), from_hex("30 05 02 01 03 42 00"));
    EXPECT_EQ(ber::length_octets(200), from_hex("81 C8"));
    EXPECT_EQ(ber::length_octets(300), from_hex("82 01 2C"));
    EXPECT_EQ(ber::integer(200), from_hex("02 02 00 C8"));
}

// Each answer must be refused as a whole, and refusing it ends the lookup.
TEST_F(ldap_lookup, malformed_answers_fail_the_lookup) {
    struct example {
        const char* what;
        const char* hex;
    };
    const example examples[] = {
        {"not a SEQUENCE", "31 03 02 01 01"},
        {"indefinite length", "30 80 02 01 01 61 00 00 00"},
        {"five length octets", "30 85 00 00 00 00 03 02 01 01"},
        {"huge length", "30 84 7F FF FF FF 02 01 01"},
        {"messageID beyond its parent", "30 03 02 05 01 61 00"},
        {"empty messageID", "30 04 02 00 61 00"},
        {"protocolOp beyond its parent", "30 07 02 01 01 61 07 0A 01 00"},
        {"short BindResponse", "30 05 02 01 01 61 00"},
        {"BindResponse of two octets", "30 07 02 01 01 61 02 0A 01"},
        {"resultCode without DNs", "30 08 02 01 01 61 03 0A 01 00"},
        {"refused bind", "30 0C 02 01 01 61 07 0A 01 31 04 00 04 00"},
        {"resultCode length beyond its parent", "30 0C 02 01 01 61 07 0A 09 00 04 00 04 00"},
    };
    for (const example& e : examples) {
        ldap fresh;
        fresh.bind_request();
        fresh.on_ldap_message(from_hex(e.hex));
        EXPECT_TRUE(fresh.finished) << e.what;
        EXPECT_FALSE(fresh.bound) << e.what;
    }
}

TEST_F(ldap_lookup, malformed_entries_fail_the_lookup) {
    bind();
    const str value_beyond_set =
        from_hex("30 1A 02 01 02 64 15 04 01 78 30 10 30 0E 04 02 63 6E 31 08 04 09 41 41 41 41 41 41");
    const str type_not_a_string =
        from_hex("30 16 02 01 02 64 11 04 01 78 30 0C 30 0A 02 02 63 6E 31 04 04 02 41 41");
    for (const str& bytes : {value_beyond_set, type_not_a_string}) {
        ldap fresh;
        fresh.bind_request();
        fresh.on_ldap_message(from_hex("30 0C 02 01 01 61 07 0A 01 00 04 00 04 00"));
        fresh.name_attributes = "cn";
        fresh.name_filter = "(cn=%)";
        fresh.ldap_lookup("*");
        fresh.on_ldap_message(bytes);
        EXPECT_TRUE(fresh.finished);
    }
}

TEST_F(ldap_lookup, waits_for_a_message_split_anywhere) {
    bind();
    const str bytes = entry2("Alice", "+49 30 1") + done;
    for (int i = 0; i < bytes.length(); ++i) lookup.on_ldap_message(bytes.substr(i, 1));
    EXPECT_TRUE(lookup.finished);
    const ldap_results* rows = identities[identity].ldap_cache.lookup("Alice ");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->front().number, str("+49301"));
    EXPECT_EQ(rows->front().kind, ldap_number::kind_telephone);
}

TEST_F(ldap_lookup, answers_of_an_older_message_are_dropped) {
    bind();
    lookup.on_ldap_message(from_hex("30 0C 02 01 01 65 07 0A 01 00 04 00 04 00"));
    EXPECT_FALSE(lookup.finished);
    lookup.on_ldap_message(done);
    EXPECT_TRUE(lookup.finished);
}

// Every value of a number attribute is a row of its own; a nameless number is its own key.
TEST_F(ldap_lookup, delivers_one_row_per_value) {
    bind();
    lookup.on_ldap_message(entry2("Bob", "123"));
    str both = entry("telephoneNumber", {"123", "456"});
    lookup.display_name.clear();
    lookup.on_ldap_message(both + entry("mobile", {"123"}) + done);
    const smap<str, ldap_results>& cache = identities[identity].ldap_cache;
    ASSERT_NE(cache.lookup("123"), nullptr);
    ASSERT_NE(cache.lookup("456"), nullptr);
    EXPECT_EQ(cache.lookup("123")->size(), 1);
    EXPECT_EQ(cache.lookup("123")->front().number, str("123"));
    EXPECT_EQ(cache.lookup("456")->front().number, str("456"));
    EXPECT_EQ(cache.lookup(str()), nullptr);
}

TEST_F(ldap_lookup, takes_no_more_entries_than_it_asked_for) {
    lookup.max_hits = 3;
    bind();
    for (int i = 0; i < 10; ++i) lookup.on_ldap_message(entry2("Bob " + str(i), str(100 + i)));
    EXPECT_EQ(lookup.entries.size(), 3);
    lookup.on_ldap_message(done);
    EXPECT_EQ(identities[identity].ldap_cache.size(), 3);
}

TEST_F(ldap_lookup, a_search_without_hits_ends_the_lookup) {
    bind();
    lookup.on_ldap_message(done);
    EXPECT_TRUE(lookup.finished);
    EXPECT_TRUE(identities[identity].ldap_cache.empty());
}

TEST_F(ldap_lookup, a_callers_lookup_leaves_the_cache_alone) {
    lookup.for_call = true;
    lookup.ldp_idx = 3;
    bind();
    lookup.display_name.clear();
    lookup.on_ldap_message(entry2("Eve", "555") + done);
    EXPECT_TRUE(lookup.finished);
    EXPECT_TRUE(identities[identity].ldap_cache.empty());
}

// A result names the call it was asked for, while that call rings, and its handset is alerted again with
// the name; a later call on the same index keeps its own name.
struct ldap_caller : dect_test {};

TEST_F(ldap_caller, a_result_names_only_the_same_ringing_call) {
    struct example {
        const char* what;
        int call_number;
        call::possible_states state;
        const char* name;
    };
    const example examples[] = {
        {"the same call, ringing", 41, call::state_ringing, "Eve "},
        {"the same call, waiting for its ports", 41, call::state_incoming_wait_port, "Eve "},
        {"the same call, answered", 41, call::state_connected, "before"},
        {"another call on the index", 42, call::state_ringing, "before"},
    };
    for (const example& e : examples) {
        ldap fresh;
        fresh.bind_request();
        fresh.for_call = true;
        fresh.ldp_idx = 3;
        fresh.identity = identity;
        fresh.call_number = 41;
        fresh.number_filter = "(telephoneNumber=%)";
        fresh.name_attributes = "cn";
        fresh.number_attributes = "telephoneNumber";
        fresh.display_name = "%cn";
        fresh.on_ldap_message(from_hex("30 0C 02 01 01 61 07 0A 01 00 04 00 04 00"));
        fresh.ldap_lookup("555");
        call& c = calls[3];
        c.call_number = e.call_number;
        c.handset = 1;
        c.identity = identity;
        c.flags.caller_id_sent = true;
        c.pd.set_state(e.state);
        c.pd.set_channel(0); // where it was alerted
        c.remote_display = "before";
        frames();
        fresh.on_ldap_message(entry2("Eve", "555") + done);
        EXPECT_TRUE(fresh.finished) << e.what;
        EXPECT_EQ(c.remote_display, str(e.name)) << e.what;
        // Type 21 on channel 0, the refresh flag, call number 41, handset 2 alone, then the name.
        const std::string realert = "20152910002900024576652000";
        const std::vector<std::string> sent = frames();
        const bool realerted = sent.size() == 1 && sent[0].find(realert) == 0;
        EXPECT_EQ(realerted, e.name == std::string("Eve ")) << e.what << (sent.empty() ? "" : " " + sent[0]);
        c.pd.set_state(call::state_free);
        c.remote_display.clear();
        c.call_number = 0;
        c.handset = -1;
        c.identity = -1;
        c.flags.caller_id_sent = false;
    }
    EXPECT_TRUE(identities[identity].ldap_cache.empty());
}

// A server given by name is connected at the address that the resolver holds for it.
TEST(ldap_connection, a_server_name_is_connected_at_its_address) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000002); // 127.0.0.2: not where a wrong address would land
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    dns_services.add_cache("directory.example.com", "127.0.0.2", 300, dns_a);
    user_ldap_server[identity] = "directory.example.com";
    user_ldap_port[identity] = ntohs(address.sin_port);

    ldap lookup;
    lookup.set_identity_data(identity, -1, false);
    pollfd incoming{listener, POLLIN, 0};
    EXPECT_EQ(poll(&incoming, 1, 2000), 1);
    EXPECT_TRUE(lookup.connecting);

    close(listener);
    user_ldap_server[identity].clear();
    user_ldap_port[identity] = 0;
}

TEST(ldap_display, builds_the_text_from_the_template) {
    ldap lookup;
    lookup.display_name = "%sn, %givenName";
    ldap_entry e;
    e.names = {"SN=alpha ", "givenName=beta "};
    EXPECT_EQ(lookup.generate_ldap_display(e), str("alpha , beta "));
    lookup.display_name = "%mail";
    EXPECT_EQ(lookup.generate_ldap_display(e), str());
}

TEST(ldap_index, runs_from_ten_and_never_meets_call_indexes) {
    const int first = get_ldap_index();
    EXPECT_GE(first, 10);
    int last = first;
    for (int i = 0; i < 70000; ++i) {
        last = get_ldap_index();
        ASSERT_GE(last, 9);
        ASSERT_LE(last, 65534);
    }
}

} // namespace
