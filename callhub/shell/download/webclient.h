// The HTTP client of callhub: provisioning and firmware files, action URLs, feeds and caller photos. Each
// request is asynchronous and has a connection of its own; it resolves its host through the resolver's cache
// (AAAA first, A when the machine has no route to the AAAA address), sends one request, over TLS for HTTPS
// (the server's certificate must name the host), may answer an authentication challenge, and ends with
// exactly one final callback. Redirects are not followed: a 3xx is delivered like any other status.
//
// A caller hands in an identifying text, which comes back as the first argument of every callback, and finds
// its own object again by it. A request call that refuses (too many requests, a host or path with control
// bytes, an unknown scheme) returns false and never calls back; an accepted one always does, once.
//
// Final codes: the response's status; 404 when the host can't be resolved; 408 after 20 seconds without
// data; 503 when the connection fails or ends before the response does; 413 when a body declares or
// reaches more than the request's own limit; 400, 401 and 407 when a challenge can't be answered; 600 when a
// data callback stopped the request. 200 to 299 is success.
//
// Every request names the most body bytes it takes, from what the download is for: a server decides what it
// sends, not what we keep. A declared Content-Length beyond it is refused before anything is taken for the
// body, and a chunked or close-delimited body that grows past it ends the request with 413 as it does.
//
// A streaming request hands the body of a 2xx response to its data callback piece by piece with code 180,
// as it arrives, and then ends with the status (or a failure code). The body of any other status is not
// handed over. A completion request gets the whole body, decoded, in its one callback.
#pragma once

#include "callhub/security/tls.h"
#include "callhub/shell/download/codes.h"
#include "callhub/shell/download/http_response.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/descriptor.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/address.h"

class select_set;

class webclient {
public:
    using done_callback = void (*)(const str& id_text, const str& host, const str& path, int code,
                                   const str& body, const str& content_type);
    // False stops the request. Its answer to the final call changes nothing.
    using data_callback = bool (*)(const str& id_text, int code, const str& bytes);

    // Whether the request may answer a 401 or 407 with the configured credentials. Requests whose URL comes
    // from outside the administrator's hands, such as a caller's photo, must not: the server could be anyone.
    enum challenges { never_answer, answer_challenges };

    static constexpr int code_no_challenge = 400;
    static constexpr int code_unresolvable = code_not_found;
    static constexpr int code_connection_failed = 503;

    static constexpr int max_requests = 100;
    static constexpr int timeout_s = 20;
    static constexpr int max_dns_lookups = 10;
    static constexpr int max_challenges = 4; // answered per request, of both kinds together

    // The whole URL: "http://host:port/path", "https://..." or "host/path".
    static bool request(const str& id_text, const str& url, done_callback on_done, challenges policy,
                        int max_body_bytes);
    // GET with "Accept: */*".
    static bool request(const str& id_text, const str& host, const str& path, done_callback on_done,
                        const str& scheme, challenges policy, int max_body_bytes);
    // `extra_headers` are whole lines, each ending in CR LF.
    static bool request(const str& id_text, const str& host, const str& path, const str& method,
                        const str& body, const str& extra_headers, done_callback on_done, const str& scheme,
                        challenges policy, int max_body_bytes);
    // Streaming GET; the limit counts every piece handed over.
    static bool request(const str& id_text, const str& host, const str& path, const str& scheme,
                        data_callback on_data, challenges policy, int max_body_bytes);

    // "HTTPS://h:1/x" gives https, h:1 and /x; a URL without one of the three schemes has an empty one.
    static void split_http_url(const str& url, str& scheme, str& host, str& path);

    // For the main loop: the first frees what finished in the pass before.
    static void collect_sockets(select_set& sets);
    static void serve_sockets(const select_set& ready);

    static smap<int, webclient> requests;
    static int request_id;

    // Per request; public for the main loop and tests to read.
    descriptor socket;
    str output; // bytes waiting for the socket
    str id_text;
    str host; // name or address, with ':' and a port when it has one
    str path;
    str www_user, www_password;     // the credentials that last answered a 401
    str proxy_user, proxy_password; // and a 407
    done_callback on_done = nullptr;
    data_callback on_data = nullptr;
    int key = 0;
    str body;
    str extra_headers;
    str last_request; // the request last sent after a challenge
    str method;
    int dns_lookups = 0;
    int challenges_answered = 0;
    challenges policy = never_answer;
    int max_body_bytes = 0;
    bool finished = false;
    bool use_tls = false;
    ip_port destination;
    timeout timer;
    http_response_reader response;
    body_buffer assembled; // the body of a completion request
    tls tls_connection;    // for HTTPS, one for each connection

    // Entry points of the main loop, one connection each.
    void refresh_timeout();
    void on_tcp_packet(const str& data);
    void on_tcp_close();
    void on_tcp_write();

private:
    friend class webclient_auth;

    static bool start(webclient& request, const str& scheme);
    static webclient* create(const str& id_text, const str& host, const str& path, const str& scheme);
    static void dns_available(int key);
    static void request_timeout_callback(int key);

    void init_request();
    void start_response();
    void start_tls();
    str seal(const str& plain);
    str prepare_request(const str& extra_lines) const;
    void connect();
    void process_response_bytes(const str& bytes);
    void end_failed_response();
    bool handle_challenge(bool proxy);
    bool has_auth_changed() const;       // the client credentials differ from those last given to a 401
    bool has_auth_proxy_changed() const; // and the proxy credentials from those last given to a 407
    void return_result(int code, const str& result_body = str::null, const str& content_type = str::null);
    int port() const;
    str host_name() const;
};

// A URL or a path as the log shows it: a query may hold a password, so it becomes "?...".
str loggable_url(const str& url);

// The answer line of a challenge, ending in CR LF: Digest (RFC 2617, MD5, qop auth) or Basic. Empty for
// another scheme.
str generate_auth_part(const str& user, const str& password, const str& challenge_line,
                       const str& answer_name, const str& method, const str& uri);
