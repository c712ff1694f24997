#include "callhub/net/dns/dns_resolver.h"
#include "callhub/net/dns/host_address.h"
#include "runtime/net/socket.h"
#include "tests/unit/support/support.h"

namespace {

int retries = 0;

host_lookup look_up(const char* name, bool ipv4, bool ipv6, str& address) {
    return lookup_host_address(name, ipv4, ipv6, callback_argument([] { ++retries; }), address);
}

// This network has a route to ::1 and none to 2001:db8::/32.
TEST(host_address, prefers_a_routable_aaaa_and_else_takes_the_a_answer) {
    dns_services.add_cache("both.example.com", "[::1]", 300, dns_aaaa);
    dns_services.add_cache("both.example.com", "127.0.0.2", 300, dns_a);
    dns_services.add_cache("far.example.com", "[2001:db8::1]", 300, dns_aaaa);
    dns_services.add_cache("far.example.com", "127.0.0.3", 300, dns_a);
    dns_services.add_cache("alias.example.com", "far.example.com", 300, dns_cname);
    dns_services.add_cache("none.example.com", "", 60, dns_aaaa);
    dns_services.add_cache("none.example.com", "", 60, dns_a);

    str address;
    EXPECT_EQ(look_up("both.example.com", true, true, address), host_lookup::found);
    EXPECT_EQ(address, utils::compact_ip("::1"));
    EXPECT_EQ(look_up("both.example.com", true, false, address), host_lookup::found);
    EXPECT_EQ(address, utils::compact_ip("127.0.0.2"));
    EXPECT_EQ(look_up("alias.example.com", true, true, address), host_lookup::found);
    EXPECT_EQ(address, utils::compact_ip("127.0.0.3"));
    EXPECT_EQ(look_up("far.example.com", false, true, address), host_lookup::failed);
    EXPECT_EQ(look_up("none.example.com", true, true, address), host_lookup::failed);
    EXPECT_TRUE(address.empty());

    // A miss asks for what is missing, AAAA first, and calls back later, never at once.
    EXPECT_EQ(look_up("new.example.com", true, true, address), host_lookup::waiting);
    EXPECT_EQ(dns_services.pending(), 1);
    EXPECT_EQ(retries, 0);
}

TEST(host_address, decodes_a_name_as_dhcpv6_sends_it) {
    EXPECT_EQ(dns_resolver::convert_address(from_hex("07 6578616d706c65 03 636f6d 00 ff")), "example.com");
    EXPECT_EQ(dns_resolver::convert_address(from_hex("c0 00")), "");
}

} // namespace
