// NTLM against MS-NLMP's examples.
#include <random>

#include "callhub/security/ntlm.h"
#include "callhub/security/rc4.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"
#include "tests/unit/callhub/security/ntlm_messages.h"
#include "tests/unit/support/support.h"

namespace {

using namespace ntlm_flag;

TEST(ntlm, answers_with_the_ntlm_v1_responses_of_ms_nlmp) {
    const uint32_t flags = negotiate_unicode | negotiate_ntlm | negotiate_sign | request_target;
    ntlm_type2_msg challenge(utils::encode64(challenge_message(flags, utf16("Domain"), str())), false, 0);
    ASSERT_TRUE(challenge.valid);
    const authenticate answer(challenge.type3_response("Domain\\User", "Password"));
    EXPECT_EQ(answer.nt(), from_hex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94"));
    EXPECT_EQ(answer.lm(), from_hex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"));
    EXPECT_EQ(challenge.session_base_key, from_hex("d87262b0cde4b1cb7499becccdf10784"));
    EXPECT_EQ(answer.domain(), utf16("Domain"));
    EXPECT_EQ(answer.user(), utf16("User"));
    EXPECT_EQ(answer.session_key(), str()) << "no key exchange";
    EXPECT_EQ(challenge.exported_session_key, challenge.session_base_key)
        << "which signs without key exchange";
    EXPECT_EQ(answer.flags(),
              negotiate_unicode | negotiate_ntlm | negotiate_sign | request_target | negotiate_datagram);

    ntlm_type2_msg short_password(utils::encode64(challenge_message(flags, str(), str())), false, 0);
    const authenticate padded(short_password.type3_response("User", "Pw"));
    EXPECT_EQ(padded.lm().length(), 24);
    EXPECT_EQ(padded.domain(), str()) << "no target name and no target info";
}

// Without the server's timestamp the blob carries our clock, as a FILETIME, on 32-bit systems too.
TEST(ntlm, stamps_the_v2_blob_with_its_own_clock_beyond_2038) {
    const str info = av_pair(2, utf16("DOMAIN")) + av_pair(0, str());
    const uint32_t flags = negotiate_unicode | negotiate_ntlm | negotiate_target_info;
    for (const int64_t seconds : {int64_t{1700000000}, int64_t{4102444800}}) { // 2023, and 2100
        ntlm_type2_msg challenge(utils::encode64(challenge_message(flags, str(), info)), true, seconds);
        const authenticate answer(challenge.type3_response("User", "pw"));
        const uint64_t filetime = static_cast<uint64_t>(seconds + 11644473600) * 10000000;
        EXPECT_EQ(answer.nt().substr(16 + 8, 8),
                  byte_writer().le32(static_cast<uint32_t>(filetime)).le32(filetime >> 32).result())
            << seconds;
    }
}

TEST(ntlm, reads_what_a_challenge_holds_and_nothing_beyond_it) {
    const str message = challenge_message(negotiate_oem, "TARGET", av_pair(2, "X"), from_hex("02ffffff"));
    ntlm_type2_msg odd_type(utils::encode64(message), true, 0);
    EXPECT_TRUE(odd_type.valid) << "bytes 9 to 11 of the type are not looked at";
    const authenticate oem(odd_type.type3_response("\\user", "pw"));
    EXPECT_EQ(oem.user(), "\\user") << "a leading backslash is part of the name";
    EXPECT_EQ(oem.domain(), "TARGET") << "OEM text as it is";
    EXPECT_EQ(oem.nt().length(), 16 + 32) << "no target info without its flag";

    ntlm_type2_msg named(utils::encode64(challenge_message(negotiate_unicode, utf16("TARGET"), str())), true,
                         0);
    EXPECT_EQ(authenticate(named.type3_response("CORP\\user", "pw")).domain(), utf16("CORP"));

    EXPECT_FALSE(ntlm_type2_msg("not a challenge", true, 0).valid);
    EXPECT_FALSE(
        ntlm_type2_msg(utils::encode64(challenge_message(0, str(), str(), from_hex("03000000"))), true, 0)
            .valid);

    // Descriptors that point anywhere read zeros, never outside the message.
    std::mt19937 random(1);
    for (int round = 0; round < 300; ++round) {
        str bytes = challenge_message(negotiate_unicode | negotiate_target_info, utf16("T"),
                                      av_pair(2, utf16("D")) + av_pair(0, str()));
        for (int flips = 0; flips < 4; ++flips)
            bytes.set_character(12 + random() % (bytes.length() - 12), static_cast<unsigned char>(random()));
        bytes = bytes.leftstr(random() % (bytes.length() + 1));
        ntlm_type2_msg fuzzed(utils::encode64(bytes), random() % 2, 0);
        if (fuzzed.valid) {
            EXPECT_FALSE(fuzzed.type3_response("u", "p").empty());
        }
    }
}

TEST(ntlm, signs_with_the_crc_and_sequence_number_under_rc4) {
    const str key = "0123456789abcdef";
    const str signature = ntlm_type2_msg::signature("<auth><msg>", key);
    ASSERT_EQ(signature.length(), 32);
    EXPECT_TRUE(signature.starts_with("01000000"));
    cipher_rc4 rc4;
    rc4.setup(key);
    const str plain = rc4.encrypt(str('\0', 4) + utils::hex2bin(signature.substr(16)));
    EXPECT_EQ(utils::bin2hex(plain.substr(4)),
              str(output_of("/usr/bin/python3 -c \"import zlib, struct; "
                            "print(struct.pack('<II', zlib.crc32(b'<auth><msg>'), 100).hex(), end='')\"")
                      .c_str()));
}

} // namespace
