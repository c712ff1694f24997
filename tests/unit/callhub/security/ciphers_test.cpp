#include "callhub/security/des.h"
#include "callhub/security/rc4.h"
#include "tests/unit/support/support.h"

namespace {

// RFC 6229, the first key of each length that the RFC gives, at three offsets.
TEST(rc4, gives_the_key_streams_of_rfc_6229) {
    struct vector {
        const char* key;
        int offset;
        const char* stream;
    };
    for (const vector& v :
         {vector{"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
          vector{"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
          vector{"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
          vector{"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"}}) {
        cipher_rc4 rc4;
        rc4.setup(from_hex(v.key));
        (void)rc4.encrypt(str('\0', v.offset));
        EXPECT_EQ(rc4.encrypt(str('\0', 16)), from_hex(v.stream)) << v.key << " at " << v.offset;
    }
}

TEST(rc4, carries_its_stream_across_calls_and_decrypts_by_encrypting) {
    const str text = "a text that is longer than one piece of it";
    cipher_rc4 whole, pieces, back;
    for (cipher_rc4* state : {&whole, &pieces, &back}) state->setup("Key");
    const str cipher = whole.encrypt(text);
    str in_pieces = pieces.encrypt(text.leftstr(7));
    in_pieces += pieces.encrypt(str());
    in_pieces += pieces.encrypt(text.substr(7));
    EXPECT_EQ(in_pieces, cipher);
    EXPECT_EQ(back.encrypt(cipher), text);

    whole.setup("Key");
    EXPECT_EQ(whole.encrypt(text), cipher) << "a new setup starts afresh";
    cipher_rc4 empty_key;
    empty_key.setup(str());
    EXPECT_EQ(empty_key.encrypt(str('\0', 4)).length(), 4);
}

TEST(des, passes_known_answer_tests) {
    struct vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    for (const vector& v : {vector{"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
                            vector{"0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
                            vector{"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
                            vector{"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"}}) {
        symmetric_cbc des;
        ASSERT_EQ(des.des_setup(from_hex(v.key), 8, 16), 1);
        str out;
        des.des_ecb_encrypt(from_hex(v.plain), out);
        EXPECT_EQ(out, from_hex(v.cipher)) << v.key;
    }
}

TEST(des, ignores_parity_bits_and_spreads_seven_byte_keys) {
    symmetric_cbc a, b, spread;
    ASSERT_EQ(a.des_setup(from_hex("0123456789abcdef"), 8, 0), 1);
    ASSERT_EQ(b.des_setup(from_hex("0022446688aaccee"), 8, 16), 1);
    const str block = from_hex("1122334455667788");
    str out_a, out_b;
    a.des_ecb_encrypt(block, out_a);
    b.des_ecb_encrypt(block, out_b);
    EXPECT_EQ(out_a, out_b);

    // "KGS!@#$%" under the first half of the LM hash of "PASSWORD" (MS-NLMP's example password, upper-cased).
    ASSERT_EQ(spread.des_ecb_setup("PASSWOR"), 1);
    EXPECT_EQ(symmetric_cbc::spread_key("PASSWOR"), from_hex("5020546a34ba3ca4"));
    str lm;
    spread.des_ecb_encrypt("KGS!@#$%", lm);
    EXPECT_EQ(lm, from_hex("e52cac67419a9a22"));

    symmetric_cbc refused;
    EXPECT_EQ(refused.des_ecb_setup("PASSWO"), 0);
    EXPECT_EQ(refused.des_ecb_setup("PASSWORD"), 0);
    EXPECT_EQ(refused.des_setup(from_hex("0123456789abcdef"), 8, 8), 0);
    EXPECT_EQ(refused.des_setup(from_hex("0123456789abcd"), 7, 16), 0);
}

} // namespace
