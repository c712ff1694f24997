/*
 * Checks the identifiers made from the MAC address and the identity number, the random hex groups
 * and the bounds of the RSS slots. The endpoint id is the root: it is the MAC followed by the
 * identity, and the OCS instance is a hash of it, so tests set the global mac_addr before they ask
 * for either.
 */
#include <regex>
#include <string>

#include "callhub/identity/device_ids.h"
#include "runtime/net/mac_address.h"
#include "tests/unit/support/support.h"

namespace {

TEST(device_ids, the_endpoint_id_is_the_mac_and_the_identity) {
    mac_addr = "0011223344AA";
    EXPECT_EQ(get_epid(0), "0011223344AA0");
    EXPECT_EQ(get_epid(8), "0011223344AA8");
}

TEST(device_ids, random_groups_keep_their_fixed_bits) {
    // The values are random, hence the 200 draws. The first argument masks the random bits and the
    // second sets the fixed ones: 0x0fff with 0x4000 always starts with 4, and 0x3fff with 0x8000
    // starts with 8, 9, a or b.
    for (int i = 0; i < 200; ++i) {
        const std::string version = to_string(random_hex_group(0x0fff, 0x4000));
        const std::string variant = to_string(random_hex_group(0x3fff, 0x8000));
        ASSERT_EQ(version.size(), 4u);
        EXPECT_EQ(version[0], '4');
        EXPECT_NE(std::string("89ab").find(variant[0]), std::string::npos) << variant;
    }
    EXPECT_EQ(random_hex_group(0, 0xbeef), "beef");
}

// The reference is Python's uuid.uuid5 over the same namespace GUID, with the GUID's little-endian fields.
TEST(device_ids, the_ocs_instance_is_a_version_5_uuid_of_the_endpoint_id) {
    // Must agree with the name hashed in the script below, which is this MAC followed by identity
    // 1. The script needs python3 on the machine that runs the test.
    mac_addr = "0011223344AA";
    const std::string reference = output_of("python3 -c \"import uuid,hashlib;"
                                            "ns=uuid.UUID('fcacfb03-8a73-46ef-91b1-e5ebeeaba4fe').bytes_le;"
                                            "h=bytearray(hashlib.sha1(ns+b'0011223344AA1').digest()[:16]);"
                                            "h[7]=(h[7]&0x0f)|0x50;h[8]=(h[8]&0x3f)|0x80;"
                                            "print('urn:uuid:'+str(uuid.UUID(bytes_le=bytes(h))),end='')\"");
    EXPECT_EQ(to_string(make_instance_uuid(1)), reference);
    EXPECT_NE(make_instance_uuid(0), make_instance_uuid(1));
    EXPECT_EQ(make_instance_uuid(1), make_instance_uuid(1));
    EXPECT_TRUE(std::regex_match(to_string(make_instance_uuid(0)),
                                 std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                            "[0-9a-f]{12}")));
}

TEST(device_ids, rss_slots_are_checked_as_unsigned) {
    EXPECT_TRUE(check_rss_list(8, 9));
    EXPECT_TRUE(check_rss_list(0, 0));
    EXPECT_FALSE(check_rss_list(9, 0));
    EXPECT_FALSE(check_rss_list(0, 10));
    // Taken as unsigned, -1 is a huge number, so the upper bounds of 8 and 9 reject it too.
    EXPECT_FALSE(check_rss_list(-1, 0));
    EXPECT_FALSE(check_rss_list(0, -1));
}

} // namespace
