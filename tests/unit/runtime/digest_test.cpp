/*
 * Checks the digests and the keyed functions built on them against published vectors and, where
 * those do not reach, against the openssl command line tool. The digest classes take a message
 * through any number of updates and one final call, while the auth_ functions do it in a single
 * call; both ways have to agree. HMAC, the digest challenge response and the TLS expansion follow
 * in the second half. The comparisons with openssl need that program and a shell on the machine
 * that runs them.
 */
#include <random>

#include "runtime/crypto/digest.h"
#include "runtime/crypto/keyed_digest.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

namespace {

const std::string alphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Eighty bytes, so the message itself runs past one 64-byte block. The 62 alphanumerics fit in one
// block, but their padding spills into a second.
const std::string eight_times_ten_digits = [] {
    std::string digits;
    for (int i = 0; i < 8; ++i) digits += "1234567890";
    return digits;
}();

// The test suites of RFC 1321 and RFC 1320, A.5
TEST(digest, md5_and_md4_give_the_published_values) {
    struct {
        std::string message;
        const char* md5;
        const char* md4;
    } const cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "0cc175b9c0f1b6a831c399e269772661", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
         "d79e1c308aa5bbcdeea8ed63df412da9"},
        {alphanumerics, "d174ab98d277d9f5a5611c2c9f419d9f", "043f8582f241db351ce627e153e7f0e4"},
        {eight_times_ten_digits, "57edf4a22be3c955ac49da2e2107b67a", "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    // The expected values are bound as md5_hex and md4_hex because the body needs the name md5 for
    // the type.
    for (const auto& [message, md5_hex, md4_hex] : cases) {
        const str bytes(message);
        // auth_md5 returns hex text and the _bin functions raw bytes, which is why the later
        // expectations go through from_hex.
        EXPECT_EQ(auth_md5(bytes), md5_hex) << message;
        EXPECT_EQ(auth_md5_bin(bytes), from_hex(md5_hex)) << message;
        EXPECT_EQ(auth_md4_bin(bytes), from_hex(md4_hex)) << message;
        md5 incremental;
        incremental.update(bytes);
        EXPECT_EQ(incremental.final(), md5_hex);
    }
}

// FIPS 180-1, appendices A and B, and the empty message
TEST(digest, sha1_gives_the_published_values) {
    EXPECT_EQ(auth_sha1("abc"), from_hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(auth_sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              from_hex("84983e441c3bd26ebaae4aa1f95129e5e54670f1"));
    // A million bytes are exactly 15625 blocks of 64, so the padding gets a block to itself.
    EXPECT_EQ(auth_sha1(str('a', 1000000)), from_hex("34aa973cd4c4daa4f61eeb2bdbad27316534016f"));
    EXPECT_EQ(auth_sha1(""), from_hex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

// Asks openssl for the digest of a run of zero bytes, which head reads from /dev/zero so that no
// message has to pass through the shell. MD4 sits in the legacy provider, and naming one provider
// stops the default from loading by itself, so both are named. With -r the digest comes first, and
// the cut at the blank drops the file name.
std::string openssl_digest(const std::string& algorithm, int zero_bytes) {
    const std::string hex =
        output_of("head -c " + std::to_string(zero_bytes) +
                  " /dev/zero | openssl dgst -provider default -provider legacy -r -" + algorithm);
    return hex.substr(0, hex.find(' '));
}

TEST(digest, pads_messages_around_the_block_boundary_as_openssl_does) {
    // Padding adds one byte and an eight-byte length: 55 + 1 + 8 fills a block of 64 exactly,
    // while 56 needs another block. 119 and 120 are the same pair one block later.
    for (const int size : {55, 56, 57, 63, 64, 65, 119, 120, 128}) {
        const str zeros('\0', size);
        EXPECT_EQ(to_string(auth_md5(zeros)), openssl_digest("md5", size)) << size;
        EXPECT_EQ(to_string(utils::bin2hex(auth_md4_bin(zeros))), openssl_digest("md4", size)) << size;
        EXPECT_EQ(to_string(utils::bin2hex(auth_sha1(zeros))), openssl_digest("sha1", size)) << size;
    }
}

TEST(digest, gives_the_same_value_however_the_message_is_cut) {
    std::mt19937 random(3);
    str message;
    for (int i = 0; i < 1000; ++i) message += static_cast<char>(random());
    const str md5_whole = auth_md5_bin(message), md4_whole = auth_md4_bin(message),
              sha1_whole = auth_sha1(message);

    for (int round = 0; round < 20; ++round) {
        md5 md5_pieces;
        md4 md4_pieces;
        sha1 sha1_pieces;
        for (int at = 0; at < message.length();) {
            // A piece can be empty, in which case at stays put and the next turn draws again, or
            // longer than two blocks, so that an update fills a partly used buffer and continues
            // with whole blocks.
            const str piece = message.substr(at, static_cast<int>(random() % 150));
            md5_pieces.update(piece);
            md4_pieces.update(piece);
            sha1_pieces.update(piece);
            at += piece.length();
        }
        // Adding a null string must leave the state as it is.
        md5_pieces.update(str::null);
        EXPECT_EQ(md5_pieces.final_bin(), md5_whole);
        EXPECT_EQ(md4_pieces.final_bin(), md4_whole);
        EXPECT_EQ(sha1_pieces.final_bin(), sha1_whole);
    }

    // After 100 bytes one block is processed and 36 bytes wait in the buffer, so a copy has to
    // carry both. Finishing the copy first shows that it shares nothing with the original.
    md5 original;
    original.update(message.leftstr(100));
    md5 copy = original;
    copy.update(message.substr(100));
    EXPECT_EQ(copy.final_bin(), md5_whole);
    original.update(message.substr(100));
    EXPECT_EQ(original.final_bin(), md5_whole);
}

// RFC 2202, 2 and 3
TEST(keyed_digest, hmac_gives_the_published_values) {
    // At 80 bytes the key exceeds the 64-byte block, so HMAC uses its digest in place of the key
    // itself.
    const str long_key(static_cast<unsigned char>(0xaa), 80);
    const str twenty_five = from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819");
    const str larger_key_first = "Test Using Larger Than Block-Size Key - Hash Key First";
    const str larger_data = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    const auto bytes = [](int value, int count) { return str(static_cast<unsigned char>(value), count); };
    // The keys are separate because several published cases use 16 bytes for MD5 and 20 for SHA-1.
    struct {
        str md5_key, sha1_key, data;
        const char *md5, *sha1;
    } const cases[] = {
        {bytes(0x0b, 16), bytes(0x0b, 20), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {bytes(0xaa, 16), bytes(0xaa, 20), bytes(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6",
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {twenty_five, twenty_five, bytes(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79",
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {bytes(0x0c, 16), bytes(0x0c, 20), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {long_key, long_key, larger_key_first, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {long_key, long_key, larger_data, "6f630fad67cda0ee1fb1f562db3aa53e",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // An empty key is a block of zeros.
        {"", str('\0', 64), "", "74e6f7298a9c2d168935f58c001bad88",
         "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const auto& [md5_key, sha1_key, data, md5_hex, sha1_hex] : cases) {
        EXPECT_EQ(hmac_md5(md5_key, data), from_hex(md5_hex)) << data;
        EXPECT_EQ(hmac_sha(sha1_key, data), from_hex(sha1_hex)) << data;
    }

    hmac<sha1> keyed(long_key);
    // A keyed state can be copied for each message, which saves keying again; the result has to
    // match the one-call form above.
    hmac<sha1> for_one_message = keyed;
    for_one_message.update(larger_data.bytes());
    EXPECT_EQ(str(for_one_message.finish()), from_hex("e8e99d0f45237d786d6bbaa7965c7808bbff1a91"));
}

// RFC 2617, 3.5; without qop, the RFC 2069 response to the same challenge.
TEST(keyed_digest, answers_a_digest_challenge) {
    const str nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    EXPECT_EQ(auth_md5(nonce, "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                       "auth", "00000001", "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");
    // With an empty qop the count and the client nonce are still passed but do not enter the hash,
    // so the response differs from the one above.
    EXPECT_EQ(auth_md5(nonce, "Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html", "",
                       "00000001", "0a4f113b"),
              "670fd8c2df070c60b045671b8b24ff02");
}

// Secret and seed travel as hex, so arbitrary bytes survive the shell. Given MD5 or SHA1 alone,
// openssl expands the whole secret with that one digest; MD5-SHA1 makes it split the secret and
// combine both. It prints hex pairs joined by colons, which hex2bin would reject, so they are
// removed along with the line end.
str openssl_prf(const char* digest, const str& secret, const str& seed, int size) {
    const std::string text =
        output_of(std::string("openssl kdf -keylen ") + std::to_string(size) + " -kdfopt digest:" + digest +
                  " -kdfopt hexsecret:" + to_string(utils::bin2hex(secret)) +
                  " -kdfopt hexseed:" + to_string(utils::bin2hex(seed)) + " TLS1-PRF");
    return utils::hex2bin(str(text).replace(":", "").strip(str::lws));
}

// The PRF of TLS 1.0 (RFC 2246, 5): P_MD5 of the secret's first half XOR P_SHA-1 of its second half. An odd
// secret shares its middle byte.
TEST(keyed_digest, expands_secrets_as_the_tls_prf_of_openssl) {
    const str secret = from_hex("010b05c198d5c544791ab0ea7e5a1cd9e071e2367a4fc559770c6735369a3392"
                                "2122232425262728292a2b2c2d2e2f");
    const str seed = str("master secret") + from_hex("a0844bb86f3357900f95b996481a45c468cb260c8322d888"
                                                     "b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
    constexpr int size = 48;

    const str md5_output = p_md5(secret, seed, size);
    const str sha1_output = p_sha(secret, seed, size);
    // The output comes in whole digest blocks, not cut to size: 48 bytes are three MD5 blocks of
    // 16, but SHA-1 needs three of 20 and returns 60. Callers have to trim it themselves.
    EXPECT_EQ(md5_output.length(), 48);
    EXPECT_EQ(sha1_output.length(), 60);
    EXPECT_EQ(md5_output, openssl_prf("MD5", secret, seed, size));
    EXPECT_EQ(sha1_output.leftstr(size), openssl_prf("SHA1", secret, seed, size));
    EXPECT_EQ(p_sha(secret, seed, 20), openssl_prf("SHA1", secret, seed, 20));

    // The secret has 47 bytes, so half rounds up to 24, and both halves contain the byte 0x18 in
    // the middle.
    const int half = (secret.length() + 1) / 2;
    const str prf = p_md5(secret.leftstr(half), seed, size).l_xor(p_sha(secret.rightstr(half), seed, size));
    // The two operands are 48 and 60 bytes long, so just the first 48 bytes of the result count.
    EXPECT_EQ(prf.leftstr(size), openssl_prf("MD5-SHA1", secret, seed, size));

    EXPECT_EQ(p_md5(secret, seed, 0), "");
    EXPECT_EQ(p_sha(secret, seed, -1), "");
}

TEST(keyed_digest, compares_in_constant_time) {
    const str mac = from_hex("0011223344");
    EXPECT_TRUE(equal_in_constant_time(mac.bytes(), from_hex("0011223344").bytes()));
    // A difference in the last byte has to be noticed, and so does a shorter value that matches as
    // far as it goes.
    EXPECT_FALSE(equal_in_constant_time(mac.bytes(), from_hex("0011223345").bytes()));
    EXPECT_FALSE(equal_in_constant_time(mac.bytes(), from_hex("00112233").bytes()));
}

} // namespace
