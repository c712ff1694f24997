// What the TLS tests share: keys and certificates made by OpenSSL, records taken apart, and a server engine's
// default certificate.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "callhub/security/tls.h"
#include "runtime/string/bytes.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

// A key pair and a self-signed certificate for `name`, made by OpenSSL in a folder of their own, since a
// suite may make them before its first test has entered its folder.
struct openssl_key {
    explicit openssl_key(int bits, const std::string& name = "host.example") {
        std::string folder = std::filesystem::temp_directory_path() / "velk-key-XXXXXX";
        if (!mkdtemp(folder.data())) ADD_FAILURE() << "no temporary folder";
        output_of(
            "cd " + folder + " && openssl genrsa -traditional -out key.pem " + std::to_string(bits) +
            " 2>/dev/null && openssl req -new -x509 -key key.pem -out cert.pem -days 2 -subj '/O=Test/CN=" +
            name + "' -utf8 2>/dev/null");
        key_text = str::read_file(str((folder + "/key.pem").c_str()));
        cert_text = str::read_file(str((folder + "/cert.pem").c_str()));
        std::filesystem::remove_all(folder);
    }

    // Makes it the default certificate of every server engine.
    void install() const {
        certificate loaded;
        loaded.load_text(cert_text, key_text);
        certificate::certs[""] = loaded;
    }

    // The certificate alone, as a base whose key could not be read has it.
    void install_without_key() const {
        certificate loaded;
        loaded.load_text(cert_text, str());
        certificate::certs[""] = loaded;
    }

    str key_text, cert_text;
};

struct tls_record {
    int type;
    str fragment;
};

inline std::vector<tls_record> records_of(const str& bytes) {
    std::vector<tls_record> records;
    byte_reader in(bytes);
    while (in.remaining() >= 5) {
        const int type = in.u8();
        in.skip(2);
        records.push_back({type, in.take(in.u16())});
    }
    return records;
}

inline str record(int type, const str& fragment) {
    return byte_writer().u8(type).u16(0x0301).u16(fragment.length()).bytes(fragment).result();
}

inline str handshake(int type, const str& body) {
    return record(22, byte_writer().u8(type).u24(body.length()).bytes(body).result());
}

// A certificate that has only what the engine reads: a subject common name and an RSA key.
inline str minimal_certificate(const str& common_name, const str& modulus, const str& exponent) {
    const auto tlv = [](int tag, const str& content) {
        return byte_writer().u8(tag).bytes(utils::get_pkcs_length(content)).bytes(content).result();
    };
    const str name = tlv(0x31, tlv(0x30, tlv(0x06, from_hex("550403")) + tlv(0x0c, common_name)));
    const str key =
        tlv(0x30,
            tlv(0x30, str()) + tlv(0x03, str('\0', 1) + tlv(0x30, tlv(0x02, modulus) + tlv(0x02, exponent))));
    const str tbs =
        tlv(0x30, tlv(0xa0, tlv(0x02, from_hex("02"))) + tlv(0x02, from_hex("01")) + tlv(0x30, str()) +
                      tlv(0x30, str()) + tlv(0x30, str()) + tlv(0x30, name) + key);
    return tlv(0x30, tbs);
}

inline str certificate_body(const str& der) {
    return byte_writer().u24(der.length() + 3).u24(der.length()).bytes(der).result();
}

// A client and a server engine of ours, with the bytes between them carried until both fall silent.
struct engine_pair {
    tls client, server;
    str client_received, server_received;

    void start(const str& domain = "host.example") {
        client.set_domain(domain);
        client.start_client();
    }

    void carry() {
        for (int round = 0; round < 20; ++round) {
            const str to_server = client.filter_output(str());
            const str to_client = server.filter_output(str());
            if (to_server.empty() && to_client.empty()) return;
            server_received += server.filter_input(to_server);
            client_received += client.filter_input(to_client);
        }
    }
};
