#include <cstdlib>

#include "callhub/net/dhcp/dhcp.h"
#include "platform/platform.h"
#include "tests/unit/support/support.h"

namespace {

// DHCP changes only the interface that was named, or a VLAN sub-interface of it.
TEST(dhcp_interface, only_the_named_interface_and_its_vlans_are_ours) {
    setenv("VELK_INTERFACE", "veth7", 1);
    for (const char* name : {"veth7", "veth7.20", "veth7.4094"})
        EXPECT_TRUE(platform::interface_is_ours(name)) << name;
    for (const char* name : {"veth70", "veth", "veth7.", "veth7.2x", "veth7.20.1", "lo", "", "eth1"})
        EXPECT_FALSE(platform::interface_is_ours(name)) << name;
    EXPECT_FALSE(platform::interface_is_ours(nullptr));

    unsetenv("VELK_INTERFACE");
    EXPECT_FALSE(platform::interface_is_ours("veth7"));
    EXPECT_FALSE(platform::interface_is_ours(""));
}

// Index 0 would stand for every interface; a name that is not ours, or not there, never gets it as a socket.
TEST(dhcp_interface, a_name_that_is_not_ours_has_no_index_and_no_packet_socket) {
    unsetenv("VELK_INTERFACE");
    EXPECT_EQ(get_interface_index("lo"), 0);
    EXPECT_LT(platform::open_ipv4_packet_socket("lo"), 0);
    setenv("VELK_INTERFACE", "missing0", 1);
    EXPECT_EQ(get_interface_index("missing0"), 0);
    EXPECT_LT(platform::open_ipv4_packet_socket("missing0"), 0);
    const unsigned char address[4] = {192, 0, 2, 1};
    EXPECT_FALSE(platform::set_ipv4_address("lo", address));
}

} // namespace
