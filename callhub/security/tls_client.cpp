// The client's side of the full handshake (RFC 2246, 7.3): TLS 1.0 only, the two RC4 suites, the server's
// name sent (RFC 6066) and checked against its certificate.
#include "callhub/security/tls.h"
#include "callhub/security/tls_wire.h"
#include "runtime/crypto/digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "runtime/time/timestamp.h"

using namespace tls_wire;

namespace {

constexpr int min_modulus_bytes = 64, max_modulus_bytes = 1024;
constexpr int max_exponent_bytes = 4;
constexpr int min_padding_bytes = 8;       // of a PKCS #1 version 1.5 block
constexpr int verify_hash_bytes = 16 + 20; // MD5 and SHA-1
str nonzero_random_bytes(int count) {
    str bytes;
    while (bytes.length() < count) {
        const int byte = utils::rand() & 0xff;
        if (byte != 0 && byte != 0xff) bytes += static_cast<unsigned char>(byte);
    }
    return bytes;
}

} // namespace

str tls::hello_random() {
    const auto seconds = static_cast<uint32_t>(atimestamp::now().milliseconds / 1000);
    return byte_writer().u32(seconds).bytes(utils::generate_randstr(random_bytes - 4)).result();
}

void tls::start_client() {
    is_client = 1;
    expected = expect_server_hello;
    send_client_hello();
}

void tls::send_client_hello() {
    version = version_bytes(tls_1_0);
    client_random = hello_random();
    byte_writer body;
    body.bytes(version).bytes(client_random).u8(session_id.length()).bytes(session_id);
    body.u16(2 * suite_bytes).bytes(TLS_RSA_WITH_RC4_128_MD5).bytes(TLS_RSA_WITH_RC4_128_SHA);
    body.u8(1).u8(0); // one compression method, null
    if (!domain.empty()) {
        // extensions length | server_name | its length | list length | host_name | name length | name
        const int l = domain.length();
        body.u16(l + 9).u16(server_name_extension).u16(l + 5).u16(l + 3).u8(host_name).u16(l).bytes(domain);
    }
    debug("send_client_hello", body.result());
    send_handshake(client_hello, body.result());
}

void tls::process_server_hello(const str& body) {
    debug("process_server_hello", body);
    byte_reader in(body);
    const uint16_t server_version = in.u16();
    if (server_version <= ssl_3_0) {
        send_alert(protocol_version);
        return;
    }
    server_random = take_field(in, random_bytes);
    session_id = take_field(in, in.u8());
    cipher_suite = take_field(in, suite_bytes);
    if (!cipher_rsa(cipher_suite)) {
        send_alert(illegal_parameter);
        return;
    }
    expected = expect_certificate;
}

void tls::process_certificate(const str& body) {
    debug("process_certificate", body);
    byte_reader in(body);
    byte_reader list(take_field(in, in.u24()));
    slist<str> chain;
    while (list.remaining() >= 3) chain.push_back(take_field(list, list.u24()));
    if (chain.empty()) {
        send_alert(unknown_ca);
        return;
    }
    certificate offered(chain, str());
    if (check_server_name && !domain.empty() && !offered.common_name.icmp(domain.view())) {
        send_alert(certificate_unknown);
        return;
    }
    if (offered.modulus.length() < min_modulus_bytes || offered.modulus.length() > max_modulus_bytes ||
        offered.exponent.empty() || offered.exponent.length() > max_exponent_bytes) {
        send_alert(unsupported_certificate);
        return;
    }
    server_certificate = offered;
    expected = expect_server_hello_done;
}

void tls::process_certificate_request(const str& body) {
    debug("certificate_request", body);
    certificate_requested = true;
}

// A server that asks for a certificate (RFC 2246, 7.4.6) gets ours with the proof that we hold its key, or,
// without a key to sign with, an empty list: it is then the server's choice to go on without one.
void tls::process_server_hello_done(const str& body) {
    debug("process_server_hello_done", body);
    certificate own;
    if (certificate_requested && !empty_client_certificate) own = certificate::get_certificate(str());
    const bool signing = !own.chain.empty() && can_sign(own);
    if (certificate_requested) {
        send_certificate(signing ? own.chain : slist<str>());
        certificate_requested = false;
    }
    send_client_key_exchange();
    if (signing) send_certificate_verify(own.key_pair);
    send_change_cipher_spec();
    perform_change_cipher_spec();
    send_finished();
    expected = expect_change_cipher_spec;
}

void tls::send_certificate(const slist<str>& chain) {
    byte_writer list;
    for (const str& der : chain) list.u24(der.length()).bytes(der);
    const str body = byte_writer().u24(list.length()).bytes(list.result()).result();
    debug("send_certificate", body);
    send_handshake(certificate_message, body);
}

// A key that is not the certificate's would sign what the server cannot verify, and it drops the handshake:
// the empty list lets it choose to go on without a certificate.
bool tls::can_sign(const certificate& own) {
    static bool mismatch_logged = false;
    const rsa_keypair& key = own.key_pair;
    if (!key.has_private_key() || key.length() < min_padding_bytes + 3 + verify_hash_bytes) return false;
    if (own.key_modulus.lstrip('\0') == own.modulus) return true;
    if (!mismatch_logged)
        log_line(LOG_TLS, 2, "The private key is not that of certificate %s: no client certificate is sent",
                 own.common_name);
    mismatch_logged = true;
    return false;
}

// RFC 2246, 7.4.8: the MD5 and the SHA-1 of every handshake message so far, signed with our key as a
// PKCS #1 version 1.5 block of type 1: 00 01, ff bytes, 00, the 36 bytes of the two hashes.
void tls::send_certificate_verify(const rsa_keypair& key) {
    const str hashes = auth_md5_bin(handshake_messages) + auth_sha1(handshake_messages);
    const str block = byte_writer()
                          .u8(0)
                          .u8(1)
                          .bytes(str('\xff', key.length() - 3 - hashes.length()))
                          .u8(0)
                          .bytes(hashes)
                          .result();
    const str signature = key.decrypt_key(block);
    const str body = byte_writer().u16(signature.length()).bytes(signature).result();
    debug("send_certificate_verify", body);
    send_handshake(certificate_verify, body);
}

// PKCS #1 version 1.5, block type 2: 00 02, non-zero padding, 00, the pre-master secret.
void tls::send_client_key_exchange() {
    debug("rsa_n", server_certificate.modulus);
    debug("rsa_e", server_certificate.exponent);
    const int k = server_certificate.modulus.length();
    const str pre_master = version + utils::generate_randstr(pre_master_bytes - 2);
    debug("Pre Master Secret", str());
    const str block = byte_writer()
                          .u8(0)
                          .u8(2)
                          .bytes(nonzero_random_bytes(k - 3 - pre_master_bytes))
                          .u8(0)
                          .bytes(pre_master)
                          .result();
    debug("Block Padded", str());
    rsa_keypair key;
    key.set(server_certificate.exponent, server_certificate.modulus);
    const str encrypted = key.encrypt_key(block);
    debug("Encrypted Pre Master", encrypted);
    generate_master_secret(pre_master);
    const str body = byte_writer().u16(encrypted.length()).bytes(encrypted).result();
    debug("send_client_key_exchange", body);
    send_handshake(client_key_exchange, body);
}
