// The server's side (RFC 2246, 7.3): SSL 3.0 and TLS 1.0 clients, the certificate chosen by the name the
// client asks for, the pre-master secret decrypted with the server's key.
#include <algorithm>

#include "callhub/security/tls.h"
#include "callhub/security/tls_wire.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"

using namespace tls_wire;

namespace {

constexpr int min_padding_bytes = 8;
constexpr int session_id_bytes = 32;
constexpr int extension_header_bytes = 4;   // type, length
constexpr int server_name_header_bytes = 3; // name type, length

// The first host name of a server_name extension (RFC 6066, 3) under which a certificate is registered;
// empty when there is none. Extensions are type, length and data; names are type, length and name.
str registered_server_name(const str& extensions) {
    byte_reader in(extensions);
    while (in.remaining() >= extension_header_bytes) {
        const int type = in.u16();
        const int length = in.u16();
        // A length running past the end stops the search, and the name counts as not given.
        if (length > in.remaining()) break;
        byte_reader data(in.take(length));
        if (type != server_name_extension) continue;
        // For a name of 11 bytes the extension's length is 16 and the list's is 14.
        byte_reader names(take_field(data, data.u16()));
        // A name of another type ends this list, while a host name without a certificate only
        // moves on to the next.
        while (names.remaining() >= server_name_header_bytes && names.u8() == host_name) {
            const str name = take_field(names, names.u16());
            if (certificate::has_certificate(name)) return name;
        }
    }
    return str();
}

} // namespace

// Reads the fields in wire order, then either resumes a session or answers with hello, certificate
// and done in one go.
void tls::process_client_hello(const str& body) {
    debug("process_client_hello", body);
    byte_reader in(body);
    const str client_version = take_field(in, protocol_version_bytes);
    // Packs the two bytes for comparison: 03 01 becomes 0x0301.
    const int offered = client_version[0] << 8 | client_version[1];
    if (offered < ssl_3_0) {
        log_line(LOG_TLS, 7, "%sSSL version %d.%d is not supported", log_prefix, offered >> 8,
                 offered & 0xff);
        send_alert(protocol_version);
        return;
    }
    // Kept apart from the agreed version because decrypt_pre_master compares the secret with what
    // the client offered.
    offered_version = client_version;
    // An offer of 03 03 is answered with 03 01, and 03 00 stays as it is.
    version = version_bytes(std::min<int>(offered, tls_1_0));
    client_random = take_field(in, random_bytes);
    session_id = take_field(in, in.u8());
    const str suites = take_field(in, in.u16());
    // The client's compression methods are skipped; the reply names null.
    take_field(in, in.u8());

    domain = registered_server_name(take_field(in, in.u16()));

    // Comes before the suite is chosen, because a resumed session brings its own. When it fails,
    // session_id has been cleared and the full handshake goes on.
    if (session_caching && !session_id.empty() && resume_session()) return;

    cipher_suite = find_cipher_suite(suites);
    if (cipher_suite.empty()) {
        log_line(LOG_TLS, 5, "%sNo common cipher suite in client hello", log_prefix);
        send_alert(handshake_failure);
        return;
    }
    server_certificate = certificate::get_certificate(domain);
    server_key = server_certificate.key_pair;
    if (!domain.empty()) log_line(LOG_TLS, 7, "%sReceived client hello for domain %s", log_prefix, domain);

    send_server_hello();
    send_certificate(server_certificate.chain);
    send_hello_done();
    expected = expect_client_key_exchange;
}

// The client's order decides: its first suite that we support wins. An odd byte at the end is
// ignored.
str tls::find_cipher_suite(const str& suites) const {
    for (int at = 0; at + suite_bytes <= suites.length(); at += suite_bytes) {
        const str suite = suites.substr(at, suite_bytes);
        if (cipher_rsa(suite)) return suite;
    }
    return str();
}

void tls::send_server_hello() {
    server_random = hello_random();
    if (session_id.empty()) session_id = utils::generate_randstr(session_id_bytes);
    // Without caching the client gets an empty id, so it has nothing to resume; the generated one
    // still marks the trace lines.
    const str sent_id = session_caching ? session_id : str();
    const str body = byte_writer()
                         .bytes(version)
                         .bytes(server_random)
                         .u8(sent_id.length())
                         .bytes(sent_id)
                         .bytes(cipher_suite)
                         .u8(0)
                         .result();
    debug("send_server_hello", body);
    send_handshake(server_hello, body);
}

void tls::send_hello_done() {
    debug("send_hello_done", str());
    send_handshake(server_hello_done, str());
}

void tls::process_client_key_exchange(const str& body) {
    debug("process_client_key_exchange", body);
    if (!cipher_rsa(cipher_suite)) {
        log_line(LOG_TLS, 1, "%sUnknown Cipher", log_prefix);
        return;
    }
    str encrypted = body;
    // TLS puts a two-byte length before the ciphertext; in SSL 3.0 the ciphertext is the whole
    // body.
    if (!is_ssl()) {
        byte_reader in(body);
        encrypted = take_field(in, in.u16());
    }
    const str pre_master = decrypt_pre_master(encrypted);
    debug("Pre Master Secret", str());
    debug("Client Random", client_random);
    debug("Server Random", server_random);
    // Must precede store_session, which copies the master secret into the cache.
    generate_master_secret(pre_master);
    if (session_caching && !session_id.empty()) store_session();
    expected = expect_change_cipher_spec;
}

// Whatever is wrong with the block, the answer is a random secret and no word about it (RFC 2246,
// 7.4.7.1): the client's Finished then fails. A ciphertext longer than the modulus is not worth decrypting.
str tls::decrypt_pre_master(const str& encrypted) const {
    // Drawn before any check, so that each failure below has the same kind of answer ready.
    const str random = utils::generate_randstr(pre_master_bytes);
    const int k = server_key.length();
    if (k == 0 || encrypted.length() > k || !server_key.has_private_key()) return random;
    const str block = server_key.decrypt_key(encrypted);
    if (block[0] != 0 || block[1] != 2) return random;
    // Finds the zero that ends the padding. In a 128-byte block it stands at index 79: 77 bytes of
    // padding before it and 48 of secret after it. If there is none, the separator equals the
    // block's length and the length check fails.
    int separator = 2;
    while (separator < block.length() && block[separator] != 0) ++separator;
    if (separator - 2 < min_padding_bytes || block.length() - separator - 1 != pre_master_bytes)
        return random;
    const str pre_master = block.substr(separator + 1);
    // The secret starts with the version the client offered, not the agreed one: a client that
    // offered 03 03 and got 03 01 still writes 03 03. A mismatch points to an altered hello.
    if (pre_master.leftstr(2) != offered_version) return random;
    return pre_master;
}
