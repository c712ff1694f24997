/*
 * Writes integers in both byte orders, then reads them back until nothing is left, nested and
 * outer.
 */
#include "runtime/string/bytes.h"
#include "tests/unit/support/support.h"

namespace {

TEST(byte_reader, reads_what_was_written_and_nothing_beyond) {
    const str bytes = byte_writer().u8(1).u16(0x0203).u24(0x040506).le32(0x0a090807).bytes("xy").result();
    EXPECT_EQ(bytes, from_hex("01 0203 040506 0708090a 7879"));

    byte_reader in(bytes);
    EXPECT_EQ(in.u32(), 0x01020304u);
    byte_reader inner = in.nested(3);
    EXPECT_EQ(inner.le16(), 0x0605);
    // One of the three nested bytes is left, too few for a u16, so only inner fails.
    EXPECT_EQ(inner.u16(), 0);
    EXPECT_FALSE(inner.ok());
    EXPECT_TRUE(in.ok());

    EXPECT_EQ(in.take(UINT32_MAX), "");
    EXPECT_EQ(in.u8(), 0);
    EXPECT_FALSE(in.ok());
    EXPECT_TRUE(in.at_end());
}

} // namespace
