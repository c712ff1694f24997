// NTLMv2 against impacket, an independent implementation, with names and passwords beyond ASCII.
#include "callhub/security/ntlm.h"
#include "callhub/security/rc4.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"
#include "tests/unit/callhub/security/ntlm_messages.h"
#include "tests/unit/support/support.h"

namespace {

using namespace ntlm_flag;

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

} // namespace
