/*
 * Derives identifiers from the MAC text and the identity index. get_epid joins the two, and
 * make_instance_uuid hashes the result, so identities of one device get different UUIDs.
 */
#include "callhub/identity/device_ids.h"

#include <array>
#include <cstdint>

#include "callhub/shell/settings/setting_table.h"
#include "runtime/crypto/digest.h"
#include "runtime/crypto/random.h"
#include "runtime/net/mac_address.h"

namespace {

// The namespace GUID fcacfb03-8a73-46ef-91b1-e5ebeeaba4fe, in the little-endian layout of a GUID.
constexpr std::array<uint8_t, 16> instance_namespace = {0x03, 0xfb, 0xac, 0xfc, 0x73, 0x8a, 0xef, 0x46,
                                                        0x91, 0xb1, 0xe5, 0xeb, 0xee, 0xab, 0xa4, 0xfe};

} // namespace

str get_epid(int identity) {
    return str::sprintf("%s%d", mac_addr, identity);
}

// Bits set in `bits` come out as 1, and bits set in neither argument as 0: mask 0x0fff with bits
// 0x4000 gives 4000 to 4fff.
str random_hex_group(unsigned mask, unsigned bits) {
    const unsigned value = (bits | (mask & static_cast<unsigned>(utils::rand()))) & 0xffff;
    return str::sprintf("%x", static_cast<int>(value)).tolower();
}

// The first three groups are read as a GUID's little-endian fields, as the server expects.
str make_instance_uuid(int identity) {
    const str hash = auth_sha1(str(std::span<const uint8_t>(instance_namespace)) + get_epid(identity));
    const auto h = [&](int index) { return static_cast<unsigned char>(hash[index]); };
    // Reverses the bytes within the first three groups, then forces version and variant: h(7) =
    // 0xab becomes 0x5b, h(8) = 0xff becomes 0xbf. The last 4 of the 20 hash bytes are unused.
    const str bytes = str(h(3), h(2), h(1), h(0)) + str(h(5), h(4)) +
                      str(static_cast<unsigned char>((h(7) & 0x0f) | 0x50), h(6)) +
                      str(static_cast<unsigned char>((h(8) & 0x3f) | 0x80), h(9)) + hash.substr(10, 6);
    const str hex = str::sprintf("%h", bytes).tolower();
    return str::sprintf("urn:uuid:%s-%s-%s-%s-%s", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                        hex.substr(16, 4), hex.substr(20, 12));
}

// The casts turn a negative index into a huge one, so one comparison checks both ends.
bool check_rss_list(int identity, int slot) {
    return static_cast<unsigned>(identity) < static_cast<unsigned>(identity_count) &&
           static_cast<unsigned>(slot) < static_cast<unsigned>(rss_feed_count);
}
