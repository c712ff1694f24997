#include "callhub/web/sessions.h"

#include <string_view>

#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/http_request.h"
#include "runtime/crypto/digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"

smap<str, http_session> http_sessions;

namespace {

constexpr std::string_view public_files[] = {
    "img/corll.gif", "img/corlr.gif",  "img/corul.gif", "img/corur.gif",   "img/login.gif",
    "img/velk.jpg",  "img/normal.png", "img/hover.png", "img/favicon.ico", "style.css",
};

constexpr char device_user[] = "device";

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

http_session& create_session() {
    str id = utils::generate_randpat(session_id_length);
    while (http_sessions.contains(id)) id = utils::generate_randpat(session_id_length);
    http_session& session = http_sessions[id];
    session.id = id;
    return session;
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

// Without a session only a login, the status file (when allowed) and the login page are answered.
bool http_request::pass_session_gate(const parsed_request& request) {
    if (!session) {
        if (request.path != "index.htm") {
            if (read_status && request.path == "status.xml")
                get_file(request.path, str::null, true);
            else
                get_file("login.htm", str::null, false);
            return false;
        }
        const str name = request.fields.get("username"), password = request.fields.get("password");
        if (!check_login(name, password)) {
            if (!name.empty() || !password.empty())
                log_line(LOG_HTTP, 5, "Login attempt with wrong credentials");
            redirect_file("login.htm");
            return false;
        }
        log_line(LOG_HTTP, 5, "Web interface login");
        session = &create_session();
        set_cookie = true;
    }
    session_id = session->id;
    session->expiry.callback(rtimestamp::s2ticks(session_lifetime_s()),
                             callback_argument(session_expired, session->id));
    session->variables.insert("filename", "/" + request.path);
    session->variables.insert("id", str(id));
    return true;
}
