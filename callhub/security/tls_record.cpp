// The record layer (RFC 2246, 6.2), alerts, ChangeCipherSpec and the order of handshake messages.
#include <algorithm>

#include "callhub/security/tls.h"
#include "callhub/security/tls_wire.h"
#include "runtime/crypto/keyed_digest.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"

// The explicit length is needed because the first byte is zero, which would end a plain C string
// at once.
const str tls::TLS_RSA_WITH_RC4_128_MD5{std::string_view("\x00\x04", 2)};
const str tls::TLS_RSA_WITH_RC4_128_SHA{std::string_view("\x00\x05", 2)};

using namespace tls_wire;

namespace {

// Limits the plaintext of a record; the MAC is added on top of it.
constexpr int max_fragment_bytes = 16384;
// No handshake of ours comes near this; a peer that sends more is not making one.
constexpr int max_handshake_bytes = 128 * 1024;

// Every step of a handshake is traced at this level, with the bytes it names; secrets go by their label only.
constexpr int trace_level = 9;
constexpr int trace_session_id_bytes = 4;

// Which message may come in which step, and in which role.
struct accepted_message {
    int type;
    bool client_role;
    int step;
};

// Adds one to a big-endian counter, carrying while a byte wraps to zero: 00 ff becomes 01 00. All
// ff bytes wrap round to all zeros.
void increment(str& sequence) {
    for (int i = sequence.length() - 1; i >= 0; --i) {
        const unsigned char next = static_cast<unsigned char>(sequence[i] + 1);
        sequence.set_character(i, next);
        if (next != 0) break;
    }
}

} // namespace

bool tls::cipher_rsa(const str& suite) {
    return suite == TLS_RSA_WITH_RC4_128_MD5 || suite == TLS_RSA_WITH_RC4_128_SHA;
}

int tls::get_bulk_cipher_algorithm(const str& suite) {
    return cipher_rsa(suite) ? cipher_rc4_128 : no_cipher;
}

int tls::get_mac_algorithm(const str& suite) {
    if (suite == TLS_RSA_WITH_RC4_128_MD5) return mac_md5;
    if (suite == TLS_RSA_WITH_RC4_128_SHA) return mac_sha1;
    return no_mac;
}

// True for 03 00 and also while no version is set; 03 01 gives false.
bool tls::is_ssl() const {
    return !(version.length() == 2 && version[0] > 2 && version[1] != 0);
}

// Takes bytes as they arrive, in pieces of any size, and returns the application data of the
// records completed so far. An incomplete record waits in input_buffer for the next call. Replies
// made on the way collect in output_buffer, so the caller has to fetch them with filter_output.
str tls::filter_input(const str& received) {
    if (!closed && !closed_by_peer) input_buffer += received;
    // The flags are tested again on each turn because a record can close the connection or end
    // reading.
    while (!closed && !closed_by_peer && input_buffer.length() >= record_header_bytes) {
        byte_reader header(input_buffer);
        const int type = header.u8();
        const str record_version = header.take(protocol_version_bytes);
        const int length = header.u16();
        // With 80 bytes buffered and a length of 100, only 75 follow the 5-byte header, so nothing
        // is consumed yet.
        if (header.remaining() < length) break;
        const str fragment = header.take(length);
        // Must come before the record is processed: close() and stop_reading() empty the buffer,
        // and a later assignment would bring the discarded bytes back.
        input_buffer = header.rest();
        process_record_fragment(type, record_version, fragment);
    }
    str delivered = application_input;
    application_input = str();
    return delivered;
}

// Queues data until the handshake is finished, then sends it as application records. Calling it
// with empty data fetches handshake messages and alerts; this also works after close(), which is
// how a last alert gets out.
str tls::filter_output(const str& data) {
    if (!closed) pending_output += data;
    if (!closed && handshake_finished && bulk_cipher != no_cipher && !pending_output.empty()) {
        send_record_layer(application_record, pending_output);
        pending_output = str();
    }
    str records = output_buffer;
    output_buffer = str();
    return records;
}

// Splits data into records: 40000 bytes become 16384, 16384 and 7232. Empty data produces no
// record at all.
void tls::send_record_layer(int type, const str& data) {
    for (int start = 0; start < data.length(); start += max_fragment_bytes) {
        str piece = data.substr(start, max_fragment_bytes);
        // Each protected record uses one sequence number. The MAC is taken over the plaintext and
        // then encrypted with it; process_record_fragment undoes this in reverse order.
        if (write_active) {
            const str sequence = write_sequence;
            increment(write_sequence);
            if (mac_algorithm != no_mac) piece += calculate_mac(true, type, version, sequence, piece);
            if (bulk_cipher == cipher_rc4_128) piece = write_cipher.encrypt(piece);
        }
        output_buffer += byte_writer().u8(type).bytes(version).u16(piece.length()).bytes(piece).result();
    }
}

// The transcript gets the message with its type and length, exactly as sent but without record
// headers. hello_request stays out, as the handshake hashes do not cover it. A caller whose body
// depends on the transcript must compute it before calling.
void tls::send_handshake(int type, const str& body) {
    const str message = byte_writer().u8(type).u24(body.length()).bytes(body).result();
    if (type != hello_request) handshake_messages += message;
    send_record_layer(handshake_record, message);
}

// Only the first alert is sent, and whatever its level it closes this side.
void tls::send_alert(int description, int level) {
    if (alert_sent) return;
    // A failure can come before any version is agreed, and the record header needs two version
    // bytes.
    if (version.empty()) version = version_bytes(tls_1_0);
    const str alert(static_cast<unsigned char>(level), static_cast<unsigned char>(description));
    debug("send_alert", alert);
    send_record_layer(alert_record, alert);
    alert_sent = true;
    sent_alert = description;
    // Comes after the alert has been framed; close() drops input and queued data but leaves
    // output_buffer, where the alert waits.
    close();
}

void tls::close() {
    closed = true;
    input_buffer = str();
    handshake_buffer = str();
    pending_output = str();
    application_input = str();
}

void tls::send_change_cipher_spec() {
    debug("send_change_cipher_spec", str::x_01);
    send_record_layer(change_cipher_spec_record, str::x_01);
    // Set after the record is queued, so that ChangeCipherSpec itself still goes out under the old
    // state. Callers follow with perform_change_cipher_spec, since the next record already needs
    // the new keys.
    write_active = true;
}

void tls::process_record_fragment(int type, const str& record_version, const str& fragment) {
    str content = fragment;
    if (read_active) {
        // RC4 xors with a key stream, so encrypting again decrypts. The stream moves on with each
        // byte, so every record must pass through here once and in order.
        if (bulk_cipher == cipher_rc4_128) content = read_cipher.encrypt(content);
        if (mac_algorithm != no_mac) {
            const str sequence = read_sequence;
            increment(read_sequence);
            const int mac_length = mac_bytes(mac_algorithm);
            // A record shorter than its MAC leaves this empty and is refused below with the same
            // alert as a wrong MAC.
            const str received_mac = content.length() >= mac_length ? content.rightstr(mac_length) : str();
            content = content.leftstr(std::max(0, content.length() - mac_length));
            const str expected_mac = calculate_mac(false, type, record_version, sequence, content);
            if (received_mac.empty() || !equal_in_constant_time(received_mac.bytes(), expected_mac.bytes())) {
                log_line(LOG_TLS, 3, "%sBad Record Mac", log_prefix);
                send_alert(bad_record_mac);
                return;
            }
        }
    }
    switch (type) {
    case change_cipher_spec_record: process_change_cipher_spec(content); break;
    case alert_record: process_alert(content); break;
    case handshake_record: process_handshake(content); break;
    case application_record:
        // Data counts only from a peer whose Finished has been verified.
        if (!handshake_finished) {
            send_alert(unexpected_message);
            return;
        }
        application_input += content;
        break;
    default: log_line(LOG_TLS, 5, "%sReceived unknown type %d on record layer", log_prefix, type);
    }
}

// Valid only in its step and with a master secret, since the read keys come from it.
void tls::process_change_cipher_spec(const str& fragment) {
    debug("process_change_cipher_spec", fragment);
    if (expected != expect_change_cipher_spec || master_secret.empty()) {
        send_alert(unexpected_message);
        return;
    }
    read_active = true;
    expected = expect_finished;
    // A client, or a server resuming a session, has already switched its writing side and derived
    // the keys. A server in a full handshake does both here, before the client's encrypted
    // Finished arrives.
    if (!write_active) {
        send_change_cipher_spec();
        perform_change_cipher_spec();
    }
}

void tls::process_alert(const str& fragment) {
    if (fragment.length() < 2) return;
    const int level = fragment[0], description = fragment[1];
    log_line(LOG_TLS, 5, "%sAlert(%d, %d)", log_prefix, level, description);
    alert_received = true;
    received_alert = description;
    // Tested before the level, so a close_notify only stops reading even if marked fatal. Other
    // warnings are just recorded.
    if (description == close_notify)
        stop_reading();
    else if (level == alert_fatal)
        close();
}

// RFC 2246, 7.2.1: nothing after the peer's close_notify counts. What came before it has been delivered, and
// the owner may still send what it owes before it ends with a close_notify of its own.
void tls::stop_reading() {
    // closed stays false and application_input is kept, so filter_input still returns data that
    // came ahead of the close_notify.
    closed_by_peer = true;
    input_buffer = str();
    handshake_buffer = str();
}

void tls::send_close_notify() {
    if (!established()) return;
    send_alert(close_notify, alert_warning);
    closed_cleanly = true;
}

// Reassembles messages, since one may span several records and one record may hold several.
void tls::process_handshake(const str& bytes) {
    if (handshake_buffer.length() + bytes.length() > max_handshake_bytes) {
        send_alert(unexpected_message);
        return;
    }
    handshake_buffer += bytes;
    while (!closed && handshake_buffer.length() >= handshake_header_bytes) {
        byte_reader in(handshake_buffer);
        const int type = in.u8();
        const int64_t length = in.u24();
        // Refuses an oversized message by its declared length, without waiting for the body.
        if (length + handshake_header_bytes > max_handshake_bytes) {
            send_alert(unexpected_message);
            return;
        }
        if (in.remaining() < length) break;
        const str body = in.take(length);
        // Keeps the 4-byte header, which the transcript hashes include.
        const str message = handshake_buffer.leftstr(static_cast<int>(length) + handshake_header_bytes);
        // Done before dispatching, as a handler may close the connection and clear this buffer.
        handshake_buffer = in.rest();
        dispatch_handshake(type, message, body);
    }
}

bool tls::accepts(int type) const {
    static constexpr accepted_message order[] = {
        {client_hello, false, expect_client_hello},
        {client_key_exchange, false, expect_client_key_exchange},
        {finished, false, expect_finished},
        {server_hello, true, expect_server_hello},
        {certificate_message, true, expect_certificate},
        {certificate_request, true, expect_server_hello_done},
        {server_hello_done, true, expect_server_hello_done},
        {finished, true, expect_finished},
    };
    // A certificate request does not change the step, so the table alone would let a second one
    // through. The flag holds until process_server_hello_done clears it.
    if (type == certificate_request && certificate_requested) return false;
    return std::any_of(std::begin(order), std::end(order), [&](const accepted_message& m) {
        return m.type == type && m.client_role == (is_client == 1) && m.step == expected;
    });
}

// Works in two passes: the first checks the order, the second runs the handler. The message joins
// the transcript in between, so that what a handler sends covers it, as the client's Finished must
// cover ServerHelloDone.
void tls::dispatch_handshake(int type, const str& message, const str& body) {
    switch (type) {
    case hello_request: debug("process_hello_request", body); return;
    case server_key_exchange: debug("process_server_key_exchange", body); break;
    case certificate_verify: debug("process_certificate_verify", body); break;
    case client_hello:
    case server_hello:
    case certificate_message:
    case certificate_request:
    case server_hello_done:
    case client_key_exchange:
    case finished:
        if (accepts(type)) break;
        send_alert(unexpected_message);
        return;
    default: log_line(LOG_TLS, 6, "%sIgnoring handshake type %d", log_prefix, type);
    }
    // The peer's Finished is added only after process_finished, because its hash covers the
    // messages before it.
    if (type != finished) {
        if (handshake_messages.length() + message.length() > max_handshake_bytes) {
            send_alert(unexpected_message);
            return;
        }
        handshake_messages += message;
    }
    switch (type) {
    case client_hello: process_client_hello(body); break;
    case server_hello: process_server_hello(body); break;
    case certificate_message: process_certificate(body); break;
    case certificate_request: process_certificate_request(body); break;
    case server_hello_done: process_server_hello_done(body); break;
    case client_key_exchange: process_client_key_exchange(body); break;
    case finished:
        process_finished(body);
        // The Finished we answer with covers the peer's.
        handshake_messages += message;
        if (!closed && finished_pending) send_finished();
        break;
    default: break;
    }
}

// A connection's trace lines carry the start of its session id once there is one.
void tls::debug(const char* label, const str& bytes) const {
    // Returns before any formatting when tracing is off.
    if (!log_check_condition(LOG_TLS, trace_level)) return;
    if (session_id.empty())
        log_add_message(LOG_TLS, trace_level, str::sprintf("%s%s(%h)", log_prefix, label, bytes));
    else
        log_add_message(LOG_TLS, trace_level,
                        str::sprintf("%s[%h] %s(%h)", log_prefix, session_id.leftstr(trace_session_id_bytes),
                                     label, bytes));
}
