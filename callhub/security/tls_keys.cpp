// Master secret, key block, record MACs and Finished, by the SSL 3.0 constructions for version 03 00 and by
// RFC 2246's for 03 01; and the server's session cache. No secret is ever written to the log.
#include "callhub/security/tls.h"
#include "callhub/security/tls_wire.h"
#include "runtime/crypto/keyed_digest.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"

// Static, so all connections share one cache, keyed by session id. An entry holds the cipher
// suite, the master secret and the timer that removes it.
smap<str, tls::session> tls::sessions;

using namespace tls_wire;

namespace {

constexpr int master_secret_bytes = 48;
// Sized for the larger suite: two SHA-1 MAC secrets of 20 bytes and two RC4 keys of 16 make 72.
// With MD5 only the first 64 are used.
constexpr int key_block_bytes = 72;
constexpr int rc4_key_bytes = 16;
constexpr int tls_verify_bytes = 12;

// pad_1 and pad_2 of SSL 3.0, 48 bytes long with MD5 and 40 with SHA-1.
constexpr int ssl_md5_pad_bytes = 48, ssl_sha_pad_bytes = 40;
constexpr char ssl_pad_1_byte = 0x36, ssl_pad_2_byte = 0x5c;

str pad_1(int bytes) {
    return str(ssl_pad_1_byte, bytes);
}

str pad_2(int bytes) {
    return str(ssl_pad_2_byte, bytes);
}

// Each round of ssl_key_material yields 16 bytes, so five salts reach 80. A master secret (48)
// takes three rounds and a key block (72) all five; asking for more than 80 would read past the
// array.
constexpr str ssl_salts[] = {"A", "BB", "CCC", "DDDD", "EEEEE"};

// MD5(secret + SHA1(salt + secret + first + second)) for each salt in turn (SSL 3.0, 6.1 and 6.2.2).
str ssl_key_material(const str& secret, const str& first, const str& second, int bytes) {
    str material;
    for (int round = 0; material.length() < bytes; ++round)
        material += auth_md5_bin(secret + auth_sha1(ssl_salts[round] + secret + first + second));
    return material.leftstr(bytes);
}

// Armed when the entry is stored and again whenever it resumes a session, with the lifetime of that moment.
void arm_expiry(tls::session& entry, const str& id) {
    // The callback carries the id rather than the entry, so session_delete finds what to erase by
    // key.
    entry.expiry.callback(rtimestamp::s2ticks(tls::get_session_duration()),
                          callback_argument(tls::session_delete, id));
}

} // namespace

// The halves overlap by one byte when the secret's length is odd: 5 bytes give bytes 0-2 to MD5
// and 2-4 to SHA-1, while 48 split cleanly into 24 and 24. Both streams are cut to n before the
// xor, because the two digests produce blocks of different size.
str tls::prf(const str& secret, const str& label, const str& seed, int n) {
    const int half = (secret.length() + 1) / 2;
    const str s1 = secret.leftstr(half), s2 = secret.rightstr(half);
    return p_md5(s1, label + seed, n).leftstr(n).l_xor(p_sha(s2, label + seed, n).leftstr(n));
}

// Needs the version and both hello randoms to be final. The client's random goes first here; the
// key block takes them the other way round.
void tls::generate_master_secret(const str& pre_master_in) {
    const str pre_master = pre_master_in.rightstr(pre_master_bytes);
    debug("Client Random", client_random);
    debug("Server Random", server_random);
    if (is_ssl())
        master_secret = ssl_key_material(pre_master, client_random, server_random, master_secret_bytes);
    else
        master_secret = prf(pre_master, "master secret", client_random + server_random, master_secret_bytes);
    debug("Master Secret", str());
}

// Derives the keys of both directions at once and rewinds both sequence numbers, so it runs once
// per handshake, after the master secret is set and before the first protected record. A second
// run after that record would restart the write cipher and its numbering, and the peer would
// reject what follows.
void tls::perform_change_cipher_spec() {
    bulk_cipher = get_bulk_cipher_algorithm(cipher_suite);
    mac_algorithm = get_mac_algorithm(cipher_suite);
    debug("perform_change_cipher_spec", cipher_suite);
    const str key_block =
        is_ssl() ? ssl_key_material(master_secret, server_random, client_random, key_block_bytes)
                 : prf(master_secret, "key expansion", server_random + client_random, key_block_bytes);
    debug("Key Block", str());
    // With SHA-1, m is 20: client MAC secret at 0, server MAC secret at 20, client key at 40,
    // server key at 56, ending at 72. With MD5 the offsets are 0, 16, 32 and 48.
    const int m = mac_bytes(mac_algorithm);
    client_mac_secret = key_block.substr(0, m);
    server_mac_secret = key_block.substr(m, m);
    debug("Client Write MAC Secret", str());
    debug("Server Write MAC Secret", str());
    // What a client writes with, a server reads with, so the role decides which cipher object gets
    // which key.
    if (bulk_cipher == cipher_rc4_128) {
        const str client_key = key_block.substr(2 * m, rc4_key_bytes);
        const str server_key_bytes = key_block.substr(2 * m + rc4_key_bytes, rc4_key_bytes);
        debug("Client Write Key", str());
        debug("Server Write Key", str());
        (is_client ? write_cipher : read_cipher).setup(client_key);
        (is_client ? read_cipher : write_cipher).setup(server_key_bytes);
    }
    write_sequence = str('\0', sequence_bytes);
    read_sequence = str('\0', sequence_bytes);
}

// The sequence must be the record's own number, taken before the increment, and content the
// plaintext without its MAC.
str tls::calculate_mac(bool sending, int type, const str& record_version, const str& sequence,
                       const str& content) const {
    // The client's secret covers sending as a client and receiving as a server; the two other
    // cases take the server's.
    const str& secret = (sending == (is_client == 1)) ? client_mac_secret : server_mac_secret;
    const bool use_md5 = mac_algorithm == mac_md5;
    if (!is_ssl()) {
        const str message = byte_writer()
                                .bytes(sequence)
                                .u8(type)
                                .bytes(record_version)
                                .u16(content.length())
                                .bytes(content)
                                .result();
        return use_md5 ? hmac_md5(secret, message) : hmac_sha(secret, message);
    }
    const int pad_bytes = use_md5 ? ssl_md5_pad_bytes : ssl_sha_pad_bytes;
    // Unlike the TLS message above, the SSL 3.0 one leaves out the record version.
    const str inner_message =
        byte_writer().bytes(sequence).u8(type).u16(content.length()).bytes(content).result();
    const auto hash = use_md5 ? auth_md5_bin : auth_sha1;
    const str inner = hash(secret + pad_1(pad_bytes) + inner_message);
    return hash(secret + pad_2(pad_bytes) + inner);
}

// Covers the handshake messages collected up to this call, so it must run before the Finished in
// question is added to them. Gives 12 bytes for TLS and 36 (MD5 and SHA-1) for SSL 3.0.
str tls::calc_verify_data(bool sending) const {
    const bool client_message = sending == (is_client == 1);
    const str& h = handshake_messages;
    if (!is_ssl())
        return prf(master_secret, client_message ? "client finished" : "server finished",
                   auth_md5_bin(h) + auth_sha1(h), tls_verify_bytes);
    const str sender = client_message ? "CLNT" : "SRVR";
    const str md5_part = auth_md5_bin(master_secret + pad_2(ssl_md5_pad_bytes) +
                                      auth_md5_bin(h + sender + master_secret + pad_1(ssl_md5_pad_bytes)));
    const str sha_part = auth_sha1(master_secret + pad_2(ssl_sha_pad_bytes) +
                                   auth_sha1(h + sender + master_secret + pad_1(ssl_sha_pad_bytes)));
    return md5_part + sha_part;
}

void tls::send_finished() {
    finished_pending = false;
    // Computed before send_handshake, which adds this very message to the transcript.
    const str verify_data = calc_verify_data(true);
    debug("send_finished", verify_data);
    send_handshake(finished, verify_data);
}

void tls::process_finished(const str& body) {
    debug("process_finished", body);
    const str expected_data = calc_verify_data(false);
    // The constant-time comparison keeps the time taken from telling how many leading bytes
    // matched.
    if (body.length() != expected_data.length() ||
        !equal_in_constant_time(body.bytes(), expected_data.bytes())) {
        log_line(LOG_TLS, 3, "%sFinished failed", log_prefix);
        send_alert(decryption_failed);
        return;
    }
    // From here on filter_output releases queued application data and incoming application records
    // are accepted.
    handshake_finished = true;
    expected = step_established;
}

// The session cache

int tls::get_session_duration() {
    // Seconds, shrinking as the cache fills: 1205 when empty, 125 with 90 sessions, 15 with 1190.
    // The integer division reaches 0 above 11990 sessions, which leaves a floor of 5.
    return 12000 / (sessions.size() + 10) + 5;
}

void tls::session_delete(const str& id) {
    sessions.erase(id);
}

// Call it after generate_master_secret. An entry already stored under this id is overwritten.
void tls::store_session() {
    session& entry = sessions[session_id];
    entry.cipher_suite = cipher_suite;
    entry.master_secret = master_secret;
    arm_expiry(entry, session_id);
}

bool tls::resume_session() {
    const auto found = sessions.find(session_id);
    if (found == sessions.end()) {
        log_line(LOG_TLS, 7, "%sSession %h not found", log_prefix, session_id);
        // Clearing the id makes send_server_hello draw a new one for the full handshake that
        // follows.
        session_id = str();
        return false;
    }
    log_line(LOG_TLS, 7, "%sResuming session %h", log_prefix, session_id);
    session& entry = found->value;
    cipher_suite = entry.cipher_suite;
    master_secret = entry.master_secret;
    arm_expiry(entry, session_id);
    // The hello comes first because it draws the new server_random that perform_change_cipher_spec
    // mixes into the key block. Resumed sessions thus share a master secret but not their keys. In
    // this short form the server sends its Finished before the client does.
    send_server_hello();
    send_change_cipher_spec();
    perform_change_cipher_spec();
    send_finished();
    expected = expect_change_cipher_spec;
    return true;
}
