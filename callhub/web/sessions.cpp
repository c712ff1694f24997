#include "callhub/web/sessions.h"

#include <string_view>

#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/http_request.h"
#include "callhub/web/login_throttle.h"
#include "callhub/web/template_commands.h"
#include "runtime/crypto/digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/net/address.h"

smap<str, http_session> http_sessions;

namespace {

constexpr std::string_view public_files[] = {
    "img/corll.gif", "img/corlr.gif",  "img/corul.gif", "img/corur.gif",   "img/login.gif",
    "img/velk.jpg",  "img/normal.png", "img/hover.png", "img/favicon.ico", "style.css",
};

constexpr char device_user[] = "device";

// The login form names a form that was lost with its session; after the login the status page says so.
constexpr char lost_form_field[] = "lost_form";

constexpr int text_wrong_login = 247, text_login_wait = 248, text_session_ended = 249;

bool matches_user(const str& user, const str& password, const str& name, const str& given_password) {
    return !user.empty() && name.icmp(user) && given_password == password;
}

bool matches_device(const str& name, const str& password) {
    if (!name.icmp(device_user)) return false;
    const str key = str::read_file(str::persistent_path("privatekey.txt"));
    return !key.empty() && password.icmp(auth_md5(key));
}

int session_lifetime_s() {
    return session_timeout > 0 ? session_timeout : default_session_timeout_s;
}

void drop_longest_idle_session() {
    auto oldest = http_sessions.end();
    for (auto it = http_sessions.begin(); it != http_sessions.end(); ++it)
        if (oldest == http_sessions.end() || it->value.last_used < oldest->value.last_used) oldest = it;
    if (oldest == http_sessions.end()) return;
    log_line(LOG_HTTP, 5, "Too many web sessions, ending session %s", oldest->key);
    http_sessions.erase(oldest);
}

http_session& create_session() {
    while (http_sessions.size() >= max_sessions) drop_longest_idle_session();
    str id = utils::generate_randpat(session_id_length);
    while (http_sessions.contains(id)) id = utils::generate_randpat(session_id_length);
    http_session& session = http_sessions[id];
    session.id = id;
    return session;
}

str notice_paragraph(const char* kind, const char* id, int text) {
    return str::sprintf("<p class=\"%s\" id=\"%s\" role=\"alert\">%s</p>", kind, id, lang_get(text));
}

} // namespace

bool is_public_file(const str& target) {
    for (std::string_view name : public_files)
        if (target == name) return true;
    return false;
}

bool check_login(const str& name, const str& password) {
    return matches_user(http_username1, http_password1, name, password) ||
           matches_user(http_username2, http_password2, name, password) || matches_device(name, password);
}

bool lost_its_session(const parsed_request& request) {
    return request.method == "POST" && !request.cookie_session.empty() &&
           !http_sessions.contains(request.cookie_session);
}

bool carries_credentials(const parsed_request& request) {
    return !request.fields.get("username").empty() || !request.fields.get("password").empty();
}

str session_cookie_header(const str& id) {
    return "Set-Cookie: session=" + id + "; HttpOnly; SameSite=Strict\r\n";
}

void session_expired(const str& id) {
    log_line(LOG_HTTP, 7, "Session %s expired, removing it", id);
    http_sessions.erase(id);
}

void end_session(const str& id) {
    http_session* session = http_sessions.lookup(id);
    if (session) session->expiry.callback(0, callback_argument(session_expired, session->id));
}

int ssi_login_notice(http_request& request, const template_words&) {
    switch (request.notice) {
    case login_notice::none: break;
    case login_notice::wrong_credentials:
        request.body += notice_paragraph("error", "login-wrong", text_wrong_login);
        break;
    case login_notice::wait: request.body += notice_paragraph("error", "login-wait", text_login_wait); break;
    case login_notice::session_ended:
        request.body += notice_paragraph("notice", "login-ended", text_session_ended);
        request.body += str::sprintf("<input type=\"hidden\" name=\"%s\" value=\"true\">", lost_form_field);
        break;
    }
    return 0;
}

// Without a session only a login, the status file (when allowed) and the login page are answered; and a
// login is all that a request with credentials does, whatever else its form holds.
bool http_request::pass_session_gate(const parsed_request& request) {
    if (request.path == "index.htm" && carries_credentials(request)) {
        log_in(request);
        return false;
    }
    if (!session) {
        answer_without_session(request);
        return false;
    }
    keep_session(request);
    return true;
}

void http_request::answer_without_session(const parsed_request& request) {
    if (request.path == "index.htm")
        redirect_file("login.htm");
    else if (read_status && request.path == "status.xml")
        get_file(request.path, str::null, true);
    else
        serve_login_page(lost_its_session(request) ? login_notice::session_ended : login_notice::none,
                         nullptr);
}

void http_request::serve_login_page(login_notice kind, const char* status) {
    notice = kind;
    page_status = status;
    get_file("login.htm", str::null, false);
    notice = login_notice::none;
}

// Attempts from an address that has failed too often are refused unchecked until its wait has passed.
void http_request::log_in(const parsed_request& request) {
    if (!login_may_be_tried(peer_address)) {
        log_line(LOG_HTTP, 7, "Login attempt from %s refused while it waits",
                 utils::readable_ip(peer_address, false));
        serve_login_page(login_notice::wait, "429 Too Many Requests");
        return;
    }
    if (!check_login(request.fields.get("username"), request.fields.get("password"))) {
        log_line(LOG_HTTP, 5, "Login attempt with wrong credentials");
        const int wait_s = note_login_failure(peer_address);
        if (wait_s > 0)
            log_line(LOG_HTTP, 4, "Logins from %s wait %d s after repeated failures",
                     utils::readable_ip(peer_address, false), wait_s);
        serve_login_page(login_notice::wrong_credentials, "403 Forbidden");
        return;
    }
    note_login_success(peer_address);
    log_line(LOG_HTTP, 5, "Web interface login");
    session = &create_session();
    set_cookie = true;
    keep_session(request);
    if (!request.fields.get(lost_form_field).empty()) session->variables.insert(lost_form_field, str::t);
    get_file("index.htm", str::null, false);
}

void http_request::keep_session(const parsed_request& request) {
    session_id = session->id;
    session->last_used = rtimestamp::now();
    session->expiry.callback(rtimestamp::s2ticks(session_lifetime_s()),
                             callback_argument(session_expired, session->id));
    session->variables.insert("filename", "/" + request.path);
    session->variables.insert("id", str(id));
}
