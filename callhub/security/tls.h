// One SSL 3.0 or TLS 1.0 connection, client or server, with RSA key exchange and RC4 (suites 00 04 and
// 00 05). The engine owns no socket: its owner feeds it what the socket delivered and writes what it hands
// back.
//
//     application = engine.filter_input(received);  // then, every time:
//     write(socket, engine.filter_output(str()));    // handshake answers, and held data once established
//     write(socket, engine.filter_output(bytes));    // to send application bytes
//     if (engine.failed()) { write what filter_output() still gives (the alert), close, report. }
//
// Bytes given before the handshake has finished are held and never sent in the clear. Every peer is
// anonymous until its Finished is verified, so each message is accepted only in its place in the exchange of
// the engine's role, and only once.
//
// This is an old dialect: current clients and servers refuse it. A client checks the server certificate's
// name, not its signatures: the system holds no trust anchors. Asked for a certificate, it sends the base's
// own with a CertificateVerify, or an empty list when the base has no key or the key is not the
// certificate's. Each of its owners ends a connection that still stands with a close_notify, and answers the
// peer's: the web server queues it and lingers for the client's close; the download client, the SIP
// transport and a web connection dropped for a newcomer write it once as the socket takes it before they
// close.
#pragma once

#include "callhub/security/certificate.h"
#include "callhub/security/rc4.h"
#include "callhub/security/rsa_keypair.h"
#include "callhub/security/tls_wire.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/timeout.h"

class tls {
public:
    static const str TLS_RSA_WITH_RC4_128_MD5; // 00 04
    static const str TLS_RSA_WITH_RC4_128_SHA; // 00 05

    // The session cache of the server role, on only where an engine's session_caching is set.
    struct session {
        timeout expiry;
        str cipher_suite;
        str master_secret;
    };
    static smap<str, session> sessions;
    static int get_session_duration(); // seconds, shorter as the cache fills
    static void session_delete(const str& id);

    tls() = default;

    void set_domain(const str& name) { domain = name; }
    void start_client();
    [[nodiscard]] str filter_input(const str& received);
    [[nodiscard]] str filter_output(const str& data);

    // Closed by an alert of failure, sent or received: nothing more is processed, and all that
    // filter_output() will still give is the alert the engine sent.
    bool failed() const { return closed && !closed_cleanly; }
    bool established() const { return handshake_finished && !closed; }
    // The peer has ended its side with a close_notify: nothing more is read, what came before it has been
    // delivered. The owner sends what it still owes, then answers with send_close_notify() and closes.
    bool peer_closed() const { return closed_by_peer; }
    // The end of our side (RFC 2246, 7.2.1): a close_notify, to be written before the socket is closed;
    // nothing is sent after it. Only an established connection is ended this way.
    void send_close_notify();

    static bool cipher_rsa(const str& suite);
    static int get_bulk_cipher_algorithm(const str& suite);
    static int get_mac_algorithm(const str& suite);
    bool is_ssl() const;

    // Set by the owner before start_client().
    str log_prefix;
    bool check_server_name = true;
    bool session_caching = false;
    bool empty_client_certificate = false;

    // What a test or the owner's status page may read.
    bool handshake_finished = false;
    bool alert_sent = false;
    bool alert_received = false;
    int sent_alert = 0;     // the description of the alert sent
    int received_alert = 0; // and of the last one received
    str version;
    str cipher_suite;
    str domain;
    certificate server_certificate;

private:
    // Where the exchange stands: the one message (or ChangeCipherSpec) that may come next.
    enum handshake_step {
        expect_client_hello,
        expect_server_hello,
        expect_certificate,
        expect_server_hello_done, // or, once, a CertificateRequest before it
        expect_client_key_exchange,
        expect_change_cipher_spec,
        expect_finished,
        step_established,
    };

    enum content_type {
        change_cipher_spec_record = 20,
        alert_record = 21,
        handshake_record = 22,
        application_record = 23
    };

    enum handshake_type {
        hello_request = 0,
        client_hello = 1,
        server_hello = 2,
        certificate_message = 11,
        server_key_exchange = 12,
        certificate_request = 13,
        server_hello_done = 14,
        certificate_verify = 15,
        client_key_exchange = 16,
        finished = 20,
    };

    // Record layer and alerts
    void send_record_layer(int type, const str& data);
    void send_handshake(int type, const str& body);
    void send_alert(int description, int level = tls_wire::alert_fatal);
    void send_change_cipher_spec();
    void process_record_fragment(int type, const str& record_version, const str& fragment);
    void process_handshake(const str& bytes);
    void dispatch_handshake(int type, const str& message, const str& body);
    bool accepts(int type) const;
    void process_change_cipher_spec(const str& fragment);
    void process_alert(const str& fragment);
    void stop_reading();
    void close();
    void debug(const char* label, const str& bytes) const;

    // Client role
    void send_client_hello();
    void process_server_hello(const str& body);
    void process_certificate(const str& body);
    void process_certificate_request(const str& body);
    void process_server_hello_done(const str& body);
    void send_certificate(const slist<str>& chain);
    static bool can_sign(const certificate& own);
    void send_certificate_verify(const rsa_keypair& key);
    void send_client_key_exchange();

    // Server role
    void process_client_hello(const str& body);
    bool resume_session();
    str find_cipher_suite(const str& suites) const;
    void send_server_hello();
    void send_hello_done();
    void process_client_key_exchange(const str& body);
    str decrypt_pre_master(const str& encrypted) const;

    // Keys, MACs and Finished
    static str prf(const str& secret, const str& label, const str& seed, int n);
    void generate_master_secret(const str& pre_master);
    void perform_change_cipher_spec();
    str calculate_mac(bool sending, int type, const str& record_version, const str& sequence,
                      const str& content) const;
    str calc_verify_data(bool sending) const;
    void send_finished();
    void process_finished(const str& body);
    void store_session();
    static str hello_random();

    str input_buffer;
    str pending_output;
    str output_buffer;
    str application_input;
    rsa_keypair server_key;
    cipher_rc4 read_cipher;
    cipher_rc4 write_cipher;
    int is_client = 0;
    int bulk_cipher = 0;
    int mac_algorithm = 0;
    str master_secret;
    str client_random;
    str server_random;
    str client_mac_secret;
    str server_mac_secret;
    str write_sequence = str('\0', tls_wire::sequence_bytes);
    str read_sequence = str('\0', tls_wire::sequence_bytes);
    str handshake_buffer;
    str session_id;
    bool finished_pending = true;
    bool read_active = false;
    bool write_active = false;
    bool certificate_requested = false;
    bool closed = false;
    bool closed_by_peer = false;
    bool closed_cleanly = false; // by a close_notify, the peer's or ours
    handshake_step expected = expect_client_hello;
    str handshake_messages;
    str offered_version;
};
