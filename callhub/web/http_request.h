// The web server of callhub: one http_request for each accepted connection, on the HTTP and HTTPS
// listeners, driven by the main loop. A connection's bytes are cut into requests, each handled to its end,
// its reply queued, before the next; replies go out when the socket can take them.
//
// Nothing on a connection is unbounded before a login: there are at most max_connections of them (a new one
// pushes out the one that has gone longest without progress: a complete request, or reply bytes taken), a
// head may hold max_header_bytes, a body without a session small_body_bytes, and a connection without
// progress for idle_timeout_s is closed. A connection that waits for a deferred answer (hold_for_result) is
// neither closed nor pushed out. A request that breaks a limit is answered 400 or 413, and the connection
// closes after its reply, as it does after a request that asks for it.
#pragma once

#include <string_view>

#include "callhub/security/tls.h"
#include "callhub/web/request_parse.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/time/timestamp.h"

class select_set;
struct http_session;

// What the login page says about the attempt it answers.
enum class login_notice { none, wrong_credentials, wait, session_ended };

// Whether a form may run a command that changes the base, or only one that shows something: a GET, which
// any link or picture on any page can make, only shows.
enum class form_use { show, change };

class http_request {
public:
    static constexpr int max_connections = 48;
    static constexpr int small_body_bytes = 8 * 1024;          // enough for the login form
    static constexpr int session_body_bytes = 4 * 1024 * 1024; // uploads of a logged-in administrator
    static constexpr int output_pause_bytes = 256 * 1024;      // pipelined requests wait while more is queued
    static constexpr int idle_timeout_s = 30;
    static constexpr int lingering_s = 2; // for the client's close after ours

    int id = 0;
    descriptor socket;
    bool is_tls = false;
    tls tls_engine; // server role, used only when is_tls is set
    str input;      // plaintext not yet taken as requests
    str output;     // bytes for the socket, already protected on HTTPS
    bool set_cookie = false;
    str session_id;
    http_session* session = nullptr; // bound while one request is handled, and never longer
    str version;
    int suppress_count = 0;            // template condition nesting
    str body;                          // the reply being built
    const char* page_status = nullptr; // of the next page reply when it is not "200 Ok"
    login_notice notice = login_notice::none;
    str peer_address; // compact, as the login throttle keeps it

    // Connection state of the limits above.
    bool awaiting_result = false;
    bool close_after_output = false;
    bool lingering = false; // our close_notify is queued: the client is read, not answered, until it closes
    bool sending_shut = false; // and it has gone, with the end of our sending
    bool finished = false;     // closed; the main loop frees it
    int searched = 0;          // how far the head of the next request has been looked for
    rtimestamp last_progress;
    timeout idle_timer;

    void recv_raw(const str& bytes);
    void recv(const str& plaintext);
    void handle_packet(const str& request);
    void send(const str& text);
    void on_tcp_write();
    void close_when_sent(); // once close_after_output and the output is out
    void close_idle();      // with our close_notify first, over HTTPS
    void close_at_once(); // for a newcomer: our close_notify, over HTTPS, is written once and not waited for
    void close();

    // Replies
    void send_http_file(const str& content_type);
    void error(const str& status, const str& message);
    void redirect_file(const str& target);
    void get_file(const str& path, const str& if_none_match, bool as_template);
    void post_file(const str& path, form_fields& fields, form_use use);
    void post_form_data(const str& path, const str& body, const str& boundary);

    // Page templates: expands text into body; runs one template command; replaces $name by the session
    // variable of that name.
    void filter_file(const str& text);
    int handle_ssi(const str& command_text);
    str expand_string(const str& text) const;

    // For form commands that answer later: the connection stays open and out of the limits until
    // send_result answers it with `page`, the variables written into its session first.
    static void hold_for_result(int id);
    static void send_result(int id, const str& page, const smap<str, str>& variables);

private:
    void handle_buffered_requests();
    void refuse(const char* status, const char* message);
    bool answer_upload_of_ended_session();
    void dispatch(const parsed_request& request);
    bool pass_session_gate(const parsed_request& request);
    void answer_without_session(const parsed_request& request);
    void log_in(const parsed_request& request);
    void keep_session(const parsed_request& request);
    void serve_login_page(login_notice kind, const char* status);
    void serve_static(const str& path, const str& content, const str& if_none_match);
    bool serve_download(const str& path);
    void arm_idle_timer();
};

extern smap<int, http_request> http_requests;

// The four listeners; closed until the first provisioning pass has ended.
extern descriptor fd_http_tcp4, fd_http_tls4, fd_http_tcp6, fd_http_tls6;
void create_http_sockets();
void close_http_sockets();

// For the main loop: the listeners, then (later in its order) the connections.
void collect_http_listeners(select_set& sets);
void serve_http_listeners(const select_set& ready);
void collect_http_connections(select_set& sets);
void serve_http_connections(const select_set& ready);

// Whether a request path names a generated download: the name itself, or a folder, a slash and the name.
bool path_matches(const str& path, std::string_view name);
str get_mime_type(const str& extension); // by the table of the web folder's files

// For attribute values: quotes, '&', '<' and '>' become character references; all else stays.
str get_field_text(const str& text);
// "Tue, 29 Dec 2026 00:00:00 GMT": today in the configured zone, always at midnight.
str http_date();

// The Server line of every reply that names the software.
str server_header();

// Restarts the base station; returns only when that failed.
void reboot_system();
