// Requests on one connection: cutting them from the stream, checking them against the limits, dispatching
// them, and the replies that are built here.
#include "callhub/web/http_request.h"

#include "callhub/shell/settings/product.h"
#include "callhub/web/sessions.h"
#include "runtime/log/log.h"
#include "runtime/text/framing.h"
#include "runtime/text/header_values.h"
#include "runtime/text/html.h"

namespace {

constexpr char no_cache[] = "Cache-Control: no-cache\r\nCache-Control: no-store\r\n";

const char error_body[] = "<HTML><HEAD>\r\n<TITLE>Error</TITLE>\r\n</HEAD><BODY>\r\n<H1>%s</H1>\r\n"
                          "Please ask your system administrator to check the log file.<P>\r\n"
                          "</BODY></HTML>\r\n";
const char redirect_body[] =
    "<HTML><HEAD>\r\n<TITLE>Redirect</TITLE>\r\n</HEAD><BODY>\r\n"
    "If you don't get redirected automatically, please click <a href=\"%s\">here</a>\r\n"
    "</BODY></HTML>\r\n";

// A head that names a live session may bring an upload; any other only a login form.
int body_limit(const str& header) {
    return http_sessions.contains(cookie_session(header)) ? http_request::session_body_bytes
                                                          : http_request::small_body_bytes;
}

// The "boundary" parameter of a multipart Content-Type, free of white space.
str form_boundary(const str& content_type) {
    const int parameters = content_type.find(';');
    // Without parameters the boundary is empty, which decode_form_data turns into a failure.
    // "multipart/form-data; boundary=XY" gives "XY".
    if (parameters < 0) return str();
    return get_list_element(content_type.substr(parameters + 1), "boundary", ';').strip(" \t\r\n");
}

} // namespace

void http_request::recv(const str& plaintext) {
    // Once the connection is to close, further bytes are dropped, so input stops growing.
    if (close_after_output || finished) return;
    input += plaintext;
    handle_buffered_requests();
}

void http_request::handle_buffered_requests() {
    // Pipelined requests are handled one by one until the reply queue passes output_pause_bytes;
    // what is left stays in input for a later call. The flags are tested again each round because
    // handling a request can set them.
    while (!input.empty() && !finished && !close_after_output && output.length() <= output_pause_bytes) {
        const int blank = utils::get_leading_whitespace(input);
        if (blank > 0) {
            input = input.substr(blank);
            // searched is an offset into input, so it has to return to 0 whenever the front of
            // input is cut off.
            searched = 0;
            continue;
        }
        const request_frame frame = find_request(input, searched, body_limit);
        switch (frame.state) {
        case request_frame::incomplete: return;
        case request_frame::header_too_large: refuse("400 Bad Request", "Request header too large"); return;
        case request_frame::bad_length: refuse("400 Bad Request", "Bad Content-Length"); return;
        case request_frame::body_too_large:
            if (!answer_upload_of_ended_session())
                refuse("413 Request Entity Too Large", "Request too large");
            return;
        case request_frame::complete: break;
        }
        // The request leaves input before it is handled, so what remains starts with the next one.
        const str request = input.leftstr(frame.length);
        input = input.substr(frame.length);
        searched = 0;
        // Only a whole request restarts the idle timer here; single bytes trickling in do not.
        arm_idle_timer();
        handle_packet(request);
    }
}

// The version of a request that was never read whole is unknown, so the answer names the oldest.
void http_request::refuse(const char* status, const char* message) {
    log_line(LOG_HTTP, 4, "Web connection %d: %s", id, message);
    // version is empty until a request has been handled; afterwards the previous request's version
    // is used.
    if (version.empty()) version = "HTTP/1.0";
    // After a refused request the start of the next one is not known, so the remaining bytes are
    // dropped and the connection closes.
    input.clear();
    error(status, message);
    close_after_output = true;
}

// An upload is too large for a request without a session; when its session ended while the page was open,
// its sender hears that, as after any form sent too late. Its body is not read, so the connection closes.
bool http_request::answer_upload_of_ended_session() {
    // Only the head is parsed, since the body has not been taken whole. A false result leaves
    // input untouched for refuse.
    const parsed_request head = parse_request(input.leftstr(utils::get_body_pos(input)));
    if (!lost_its_session(head)) return false;
    log_line(LOG_HTTP, 4, "Web connection %d: upload after its session ended", id);
    // Set here because handle_packet, which normally does it, is not reached and the reply's
    // status line needs it.
    version = head.version;
    input.clear();
    serve_login_page(login_notice::session_ended, nullptr);
    close_after_output = true;
    return true;
}

void http_request::handle_packet(const str& request) {
    const parsed_request parsed = parse_request(request);
    if (parsed.is_response) return;
    version = parsed.version;
    if (parsed.wants_close) close_after_output = true;

    if (is_public_file(parsed.target)) {
        session = nullptr;
        get_file(parsed.target, parsed.if_none_match, false);
        return;
    }
    // Checked before the session is looked up, so a refused form never gets a session bound.
    if (parsed.method == "POST" && comes_from_another_site(parsed)) {
        log_line(LOG_HTTP, 3, "Web form from another site refused: %s", parsed.path);
        error("403 Forbidden", "Form from another site refused");
        return;
    }
    session_id = parsed.cookie_session;
    session = http_sessions.lookup(session_id);
    if (pass_session_gate(parsed)) dispatch(parsed);
    // A session can end between two requests, so the pointer is not kept; session_id finds it
    // again.
    session = nullptr;
}

// Credentials that came to another page than the login are no reason to act either.
void http_request::dispatch(const parsed_request& request) {
    form_fields fields = request.fields;
    if (request.method == "POST") {
        if (request.media_type == "multipart/form-data")
            post_form_data(request.path, request.body, form_boundary(request.content_type));
        else
            post_file(request.path, fields, carries_credentials(request) ? form_use::show : form_use::change);
    } else if (request.method == "GET") {
        if (!fields.empty())
            post_file(request.path, fields, form_use::show);
        else
            get_file(request.path.empty() ? str("index.htm") : request.path, request.if_none_match, false);
        // The session ends only after the page has been made, so it is not taken away while the
        // page is being built.
        if (request.path == "login.htm") end_session(session_id);
    } else {
        error("501 Not Implemented", "Unknown request");
    }
}

str server_header() {
    return str::sprintf("Server: %s/%s\r\n", vendor_word, software_version);
}

void http_request::send_http_file(const str& content_type) {
    str reply = version + " " + (page_status ? page_status : "200 Ok") + "\r\nDate: " + http_date() +
                "\r\nContent-Type: " + content_type + "\r\n" + no_cache + server_header();
    if (set_cookie && !session_id.empty()) reply += session_cookie_header(session_id);
    // The cookie flag and the status belong to one reply: left set, they would go out again with
    // the next page on this connection.
    set_cookie = false;
    page_status = nullptr;
    reply += str::sprintf("Content-Length: %d\r\n\r\n", body.length());
    send(reply + body);
    // Pages are built up in body, so it has to be empty before the next one.
    body.clear();
}

void http_request::error(const str& status, const str& message) {
    const str page = str::sprintf(error_body, get_html_text(message));
    send(version + " " + status + "\r\nContent-Type: text/html\r\n" + no_cache +
         str::sprintf("Content-Length: %d\r\n\r\n", page.length()) + page);
}

void http_request::redirect_file(const str& target) {
    // The nesting count of a template that ends in a redirect must not carry over to the next
    // page.
    suppress_count = 0;
    const str page = str::sprintf(redirect_body, target);
    send(str::sprintf("%s 302 Moved Temporarily\r\nLocation: %s\r\nContent-Type: text/html\r\n%s"
                      "Content-Length: %d\r\n\r\n%s",
                      version, target, no_cache, page.length(), page));
}

void http_request::send_result(int id, const str& page, const smap<str, str>& variables) {
    // The connection is found by id because it may have gone while the answer was being worked
    // out; then nothing is sent.
    http_request* connection = http_requests.lookup(id);
    if (!connection || connection->finished) return;
    // The wait is over, so the connection falls under the idle limit again.
    connection->awaiting_result = false;
    connection->arm_idle_timer();
    // Looked up anew, since the session may have ended meanwhile; then the page is built without
    // the variables. Otherwise they are written before get_file, so that the page can show them.
    connection->session = http_sessions.lookup(connection->session_id);
    if (connection->session)
        for (auto& [key, value] : variables) connection->session->variables.insert(key, value);
    connection->get_file(page, str::null, false);
    connection->session = nullptr;
}
