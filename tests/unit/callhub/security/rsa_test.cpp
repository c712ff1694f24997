// RSA and the key and certificate files, against keys and certificates that OpenSSL makes.
#include "callhub/security/certificate.h"
#include "runtime/text/encoding.h"
#include "tests/unit/callhub/security/tls_fixture.h"

namespace {

TEST(rsa_keypair, computes_the_textbook_example_by_both_paths) {
    // p = 61, q = 53, n = 3233, e = 17, d = 2753
    rsa_keypair with_primes, without;
    with_primes.set(vint(2753).serialize(), vint(17).serialize(), vint(3233).serialize(),
                    vint(61).serialize(), vint(53).serialize());
    without.set(vint(2753).serialize(), vint(17).serialize(), vint(3233).serialize(), str(), str());
    EXPECT_EQ(with_primes.encrypt_key(from_hex("41")), from_hex("0ae6"));
    EXPECT_EQ(with_primes.decrypt_key(from_hex("0ae6")), from_hex("0041"));
    EXPECT_EQ(without.decrypt_key(from_hex("0ae6")), from_hex("0041"));
    EXPECT_EQ(without.decrypt_key(from_hex("00000ae6")), from_hex("0041")) << "leading zeros don't matter";
}

TEST(rsa_keypair, decrypts_what_openssl_encrypts_and_the_other_way_round) {
    const openssl_key key(1024);
    key.key_text.write_file("key.pem");
    certificate loaded;
    loaded.load_text(key.cert_text, key.key_text);
    ASSERT_EQ(loaded.modulus.length(), 128);

    const str message = str(from_hex("0002")) + str('\x55', 77) + str('\0', 1) + str('\x33', 48);
    message.write_file("message.bin");
    output_of("openssl pkeyutl -encrypt -inkey key.pem -pkeyopt rsa_padding_mode:none -in message.bin "
              "-out cipher.bin");
    EXPECT_EQ(loaded.key_pair.decrypt_key(str::read_file("cipher.bin")), message);

    rsa_keypair public_key;
    public_key.set(loaded.exponent, loaded.modulus);
    public_key.encrypt_key(message).write_file("ours.bin");
    output_of("openssl pkeyutl -decrypt -inkey key.pem -pkeyopt rsa_padding_mode:none -in ours.bin "
              "-out back.bin");
    EXPECT_EQ(str::read_file("back.bin"), message);

    rsa_keypair no_primes;
    no_primes.set(loaded.key_private_exponent, loaded.key_public_exponent, loaded.key_modulus, str(), str());
    EXPECT_EQ(no_primes.decrypt_key(str::read_file("cipher.bin")), message);
}

TEST(rsa_keypair, writes_small_results_at_full_length) {
    const openssl_key key(512);
    key.key_text.write_file("key.pem");
    certificate loaded;
    loaded.load_text(key.cert_text, key.key_text);
    EXPECT_EQ(loaded.key_pair.decrypt_key(from_hex("01")), str('\0', 63) + from_hex("01"));
    EXPECT_EQ(loaded.key_pair.encrypt_key(str()), str('\0', 64));
}

TEST(certificate, reads_the_chain_the_name_and_the_keys) {
    const openssl_key key(1024, "Host.Example");
    key.key_text.write_file("key.pem");
    const str second =
        "-----begin certificate-----\n" + utils::encode64("second", 16) + "\n------END CERTIFICATE------\n";
    const str third = "Bag Attributes: x\r\n-----BEGIN CERTIFICATE-----\r\n  " + utils::encode64("third") +
                      "  \r\n-----END CERTIFICATE-----\r\n";
    certificate loaded;
    loaded.load_text("comment\n" + key.cert_text + second + third, key.key_text);
    ASSERT_EQ(to_strings(loaded.chain).size(), 3u);
    EXPECT_EQ(to_strings(loaded.chain)[1], "second");
    EXPECT_EQ(to_strings(loaded.chain)[2], "third");
    EXPECT_EQ(loaded.common_name, "Host.Example");

    const std::string text = output_of("openssl rsa -in key.pem -noout -text 2>/dev/null");
    // "name:" and then indented lines of hex bytes separated by colons.
    const auto field = [&](const std::string& name) {
        size_t at = text.find("\n" + name + ":") + name.size() + 2;
        std::string digits;
        while (at + 1 < text.size() && text[at + 1] == ' ') {
            const size_t end = text.find('\n', at + 1);
            digits += text.substr(at + 1, end - at - 1);
            at = end;
        }
        return from_hex(str(digits).replace(":", "").view());
    };
    EXPECT_EQ(loaded.key_modulus, field("modulus"));
    EXPECT_EQ(loaded.key_modulus.length(), 129) << "the key's modulus keeps its leading zero";
    EXPECT_EQ(loaded.modulus, loaded.key_modulus.substr(1));
    EXPECT_EQ(loaded.exponent, from_hex("010001"));
    EXPECT_EQ(loaded.key_private_exponent, field("privateExponent"));
    EXPECT_EQ(loaded.key_prime1, field("prime1"));
    EXPECT_EQ(loaded.key_prime2, field("prime2"));
}

TEST(certificate, reads_a_common_name_of_any_string_type_and_the_last_one) {
    // subject: SET { SEQUENCE { OID 2.5.4.3, <type> "first" } }, SET { SEQUENCE { OID 2.5.4.3, <type> "b" } }
    const auto name_der = [](int type, const char* value) {
        const str v(value);
        const str attribute = str(from_hex("0603550403")) + str(static_cast<unsigned char>(type), 1) +
                              str(static_cast<unsigned char>(v.length()), 1) + v;
        const str sequence =
            str(from_hex("30")) + str(static_cast<unsigned char>(attribute.length()), 1) + attribute;
        return str(from_hex("31")) + str(static_cast<unsigned char>(sequence.length()), 1) + sequence;
    };
    const auto certificate_with = [](const str& subject) {
        const str tbs_content = from_hex("a003020102 020101 3000 3000 3000") + str(from_hex("30")) +
                                str(static_cast<unsigned char>(subject.length()), 1) + subject +
                                from_hex("3012 3000 030e 00 300b 0204 00c0ffee 0203 010001");
        const str tbs = str(from_hex("30")) + utils::get_pkcs_length(tbs_content) + tbs_content;
        const str whole = str(from_hex("30")) + utils::get_pkcs_length(tbs) + tbs;
        return certificate(slist<str>{whole}, str());
    };
    for (const int type : {0x0c, 0x13, 0x14, 0x16}) {
        const certificate c = certificate_with(name_der(type, "first") + name_der(type, "b.example"));
        EXPECT_EQ(c.common_name, "b.example") << type;
        EXPECT_EQ(c.modulus, from_hex("c0ffee"));
        EXPECT_EQ(c.exponent, from_hex("010001"));
    }
    EXPECT_EQ(certificate_with(name_der(0x1e, "xx")).common_name, "") << "a BMPString is not read";
}

TEST(certificate, reads_malformed_lengths_as_empty) {
    struct sample {
        const char* der;
        const char* content;
        const char* left;
    };
    for (const sample& s : {sample{"0203010203ff", "010203", "ff"}, sample{"000002020102", "0102", ""},
                            sample{"02820003aabbcc", "aabbcc", ""}, sample{"0281", "", "0281"},
                            sample{"02", "", "02"}, sample{"0285000000000101", "", "0285000000000101"},
                            sample{"0284ffffffff01", "01", ""}, sample{"0305aa", "", "0305aa"}}) {
        str text = from_hex(s.der);
        EXPECT_EQ(der_get_tlv(der::integer, text), from_hex(s.content)) << s.der;
        EXPECT_EQ(text, from_hex(s.left)) << s.der;
    }
}

TEST(certificate, refuses_keys_that_are_not_pkcs1_but_keeps_the_chain) {
    const openssl_key key(512);
    key.key_text.write_file("key.pem");
    const std::string pkcs8 = output_of("openssl pkcs8 -topk8 -nocrypt -in key.pem");
    certificate loaded;
    loaded.load_text(key.cert_text, str(pkcs8));
    EXPECT_EQ(loaded.chain.size(), 1);
    EXPECT_TRUE(loaded.key_modulus.empty());
    EXPECT_FALSE(loaded.key_pair.has_private_key());
}

TEST(certificate, loads_the_default_from_the_persistent_folder) {
    certificate::init();
    EXPECT_FALSE(certificate::has_certificate(""));
    EXPECT_TRUE(certificate::get_certificate("any").chain.empty());

    const openssl_key key(512);
    key.key_text.write_file("key.pem");
    key.cert_text.write_file(str::persistent_path("certificate.txt"));
    key.key_text.write_file(str::persistent_path("privatekey.txt"));
    certificate::init();
    EXPECT_TRUE(certificate::has_certificate(""));
    EXPECT_FALSE(certificate::has_certificate("host.example"));
    EXPECT_EQ(certificate::get_certificate("host.example").common_name, "host.example");
}

} // namespace
