/*
 * Holds the AES block cipher and the counter-mode keystream built on it to published test vectors,
 * from the S-box up to the derived session keys. The counter-mode tests set up a context with key
 * and salt first, and the context then carries its block counter from one call to the next.
 */
#include "tests/unit/support/support.h"
#include "voxpipe/srtp/aes_cm.h"

namespace {

v128_t block_of(std::string_view hex) {
    v128_t block;
    v128_copy_octet_string(&block, from_hex(hex));
    return block;
}

str bytes_of(const v128_t& block) {
    return str(block.v8, 16);
}

TEST(aes, computes_the_sbox_of_the_standard) {
    const uint8_t* const sbox = aes_sbox();
    EXPECT_EQ(sbox[0x00], 0x63);
    EXPECT_EQ(sbox[0x01], 0x7C);
    EXPECT_EQ(sbox[0x53], 0xED);
    EXPECT_EQ(sbox[0xFF], 0x16);
    // Zero has no inverse in the field; AES maps it to itself, which leaves 0x63 as the S-box
    // entry for 0x00.
    EXPECT_EQ(aes_inverse(0), 0);
    EXPECT_EQ(aes_multiply(0x57, 0x83), 0xC1); // FIPS-197, 4.2
}

TEST(aes, encrypts_the_fips_197_example) {
    v128_t round_keys[11];
    aes_cm_expand_key(block_of("000102030405060708090a0b0c0d0e0f"), round_keys);
    v128_t block = block_of("00112233445566778899aabbccddeeff");
    aes_cm_encrypt(&block, round_keys);
    EXPECT_EQ(bytes_of(block), from_hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

// RFC 3711, B.2
TEST(aes_cm, gives_the_keystream_of_rfc_3711) {
    aes_cm_context context;
    aes_cm_init(context, from_hex("2B7E151628AED2A6ABF7158809CF4F3C"),
                from_hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD"));
    // Encryption XORs the keystream into the data, so a buffer of zeros comes back as the
    // keystream itself.
    uint8_t data[48] = {};
    aes_cm_encrypt_block(context, data);
    EXPECT_EQ(str(data, 48), from_hex("E03EAD0935C95E80E166B16DD92B4EB4 D23513162B02D0F72A43A2FE4A5F97AB"
                                      "41E95B3BB0A2E8DD477901E4FCA894C0"));
}

TEST(aes_cm, starts_each_call_with_a_new_block_and_refuses_to_wrap) {
    aes_cm_context context;
    aes_cm_init(context, from_hex("2B7E151628AED2A6ABF7158809CF4F3C"),
                from_hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD"));
    uint8_t nothing[1] = {0x55};
    // An empty span must not use up a block either: the next call still starts with E03E.
    aes_cm_encrypt_block(context, std::span<uint8_t>(nothing, 0));
    EXPECT_EQ(nothing[0], 0x55);

    // 17 bytes take one block and a single byte of the next. The following call must give 0x41,
    // the start of the third block, and not 0x35, the next unused byte of the second.
    uint8_t first[17] = {}, second[1] = {};
    aes_cm_encrypt_block(context, first);
    aes_cm_encrypt_block(context, second);
    EXPECT_EQ(str(first, 17), from_hex("E03EAD0935C95E80E166B16DD92B4EB4 D2"));
    EXPECT_EQ(second[0], 0x41); // the third block: the rest of the second was dropped

    // With the counter bytes at 0xFFF0 even a single block is refused and the buffer keeps its
    // zeros, so the limit comes before the 16-bit value itself runs out.
    context.counter.v8[14] = 0xFF;
    context.counter.v8[15] = 0xF0;
    uint8_t beyond[16] = {};
    aes_cm_encrypt_block(context, beyond);
    EXPECT_EQ(str(beyond, 16), str('\0', 16));
}

// RFC 3711, B.3
TEST(aes_cm, derives_the_session_keys_of_rfc_3711) {
    aes_cm_context context;
    const str master_key = from_hex("E1D1A04BBDFB00F95C07463AF37BB78B");
    const str master_salt = from_hex("0EC675AD498AFEEBB6960B3AABE6");
    aes_cm_init(context, master_key, master_salt);
    aes_cm_prf_rtp(context, master_salt);
    EXPECT_EQ(str(context.session_key, 16), from_hex("C61E7A93744F39EE10734AFE3FF7A087"));
    EXPECT_EQ(str(context.session_salt, 14), from_hex("30CBBC08863D8C85D49DB34A9AE1"));
    EXPECT_EQ(str(context.session_auth_key, 20), from_hex("CEE518CD1F5209C74600F8D3EB46D8F445A83CD5"));
    EXPECT_EQ(bytes_of(context.salt), from_hex("30CBBC08863D8C85D49DB34A9AE1 0000"));
}

} // namespace
