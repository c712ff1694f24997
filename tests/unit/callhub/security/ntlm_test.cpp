// NTLM against MS-NLMP's examples and, with names and passwords beyond ASCII, against impacket.
#include <random>

#include "callhub/security/ntlm.h"
#include "callhub/security/rc4.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

namespace {

using namespace ntlm_flag;

str utf16(const std::string& ascii) {
    byte_writer out;
    for (const char c : ascii) out.le16(static_cast<unsigned char>(c));
    return out.result();
}

str av_pair(int id, const str& value) {
    return byte_writer().le16(id).le16(value.length()).bytes(value).result();
}

// A CHALLENGE_MESSAGE: header, target name, target info. `type_bytes` are bytes 8 to 11.
str challenge_message(uint32_t flags, const str& target_name, const str& target_info,
                      const str& type_bytes = from_hex("02000000")) {
    const int header = 48;
    return byte_writer()
        .bytes("NTLMSSP")
        .u8(0)
        .bytes(type_bytes)
        .le16(target_name.length())
        .le16(target_name.length())
        .le32(header)
        .le32(flags)
        .bytes(from_hex("0123456789abcdef"))
        .zeros(8)
        .le16(target_info.length())
        .le16(target_info.length())
        .le32(header + target_name.length())
        .bytes(target_name)
        .bytes(target_info)
        .result();
}

// The payload fields of an AUTHENTICATE_MESSAGE, by their descriptors.
struct authenticate {
    explicit authenticate(const str& base64) : bytes(utils::decode64(base64)) {}
    str field(int descriptor_at) const {
        const ntlm_security_buffer b(bytes.substr(descriptor_at, 8));
        return bytes.substr(b.offset, b.length);
    }
    str lm() const { return field(12); }
    str nt() const { return field(20); }
    str domain() const { return field(28); }
    str user() const { return field(36); }
    str session_key() const { return field(52); }
    uint32_t flags() const { return byte_reader(bytes.substr(60, 4)).le32(); }

    str bytes;
};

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

// impacket derives the same NTLMv2 key for names and passwords beyond ASCII.
TEST(ntlm, answers_with_the_ntlm_v2_response_that_impacket_derives_for_any_characters) {
    const str info = av_pair(2, utf16("DOMAIN")) + av_pair(1, utf16("SERVER")) +
                     av_pair(7, from_hex("0090d336b734c301")) + av_pair(0, str());
    const uint32_t flags = negotiate_unicode | negotiate_ntlm | negotiate_target_info | negotiate_key_exch |
                           negotiate_sign | negotiate_always_sign | negotiate_identify;
    for (const char* user :
         {"User", "J\xc3\xb6rg \xc3\xbf\xc3\xa9", "\xe5\xb1\xb1\xe7\x94\xb0 \xf0\x9f\x98\x80"}) {
        const char* password = "p\xc3\xa4sswort \xe2\x82\xac";
        ntlm_type2_msg challenge(utils::encode64(challenge_message(flags, str(), info)), true, 1700000000);
        ASSERT_TRUE(challenge.valid);
        const authenticate answer(challenge.type3_response(user, password));
        EXPECT_EQ(answer.lm(), str());
        EXPECT_EQ(answer.nt().length(), 16 + 32 + info.length());
        EXPECT_EQ(answer.domain(), utf16("DOMAIN")) << "the NetBIOS domain stands in for the target name";

        // impacket's key for the user, over our blob: it would write a blob of its own.
        const str blob = answer.nt().substr(16);
        const std::string script = "import hmac\nfrom impacket import ntlm\n"
                                   "key = ntlm.NTOWFv2(bytes.fromhex('" +
                                   to_string(utils::bin2hex(user)) + "').decode(), bytes.fromhex('" +
                                   to_string(utils::bin2hex(password)) +
                                   "').decode(), 'DOMAIN')\n"
                                   "proof = hmac.new(key, bytes.fromhex('0123456789abcdef" +
                                   to_string(utils::bin2hex(blob)) +
                                   "'), 'md5').digest()\n"
                                   "print((proof + bytes.fromhex('" +
                                   to_string(utils::bin2hex(blob)) +
                                   "')).hex(), "
                                   "hmac.new(key, proof, 'md5').hexdigest())\n";
        str(script).write_file("check.py");
        const std::string expected = output_of("/usr/bin/python3 check.py");
        EXPECT_EQ(expected, to_string(utils::bin2hex(answer.nt())) + " " +
                                to_string(utils::bin2hex(challenge.session_base_key)) + "\n")
            << user;

        cipher_rc4 rc4;
        rc4.setup(challenge.session_base_key);
        EXPECT_EQ(rc4.encrypt(answer.session_key()), challenge.exported_session_key);
        EXPECT_EQ(challenge.exported_session_key.length(), 16);
    }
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
