// A web server without sockets: a connection that a test feeds and whose queued output it reads, and a web
// folder of its own.
#pragma once

#include <filesystem>
#include <string>

#include <unistd.h>

#include "callhub/directory/identity_data.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/http_request.h"
#include "callhub/web/login_throttle.h"
#include "callhub/web/sessions.h"
#include "tests/unit/support/support.h"

// Drives the web server's request code in memory. The constructor fills a temporary web folder and
// sets the global credentials, session timeout and status flag; tests then build request text with
// get() or form_post() and pass it through exchange(), which feeds a connection and returns its
// queued reply. login() does this with the login form and returns a session id that later requests
// carry as a cookie. Requests, sessions and login failures live in globals outside the fixture, so
// the destructor empties them for the next test.
class web_test : public ::testing::Test {
protected:
    web_test() {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        folder = std::filesystem::temp_directory_path() / ("web_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "img");
        path_to_http_files = str(folder.string() + "/");
        write("login.htm", "<html>login page</html>");
        write("index.htm", "<html>index</html>");
        write("page.htm", "<html>page</html>");
        write("status.xml", "<status/>");
        write("img/login.gif", "GIF login");
        write("img/inner.gif", "GIF inner");
        write("a.min.js", "var x;");
        write("style.css", "body {}");
        http_username1 = "admin";
        http_password1 = "secret";
        http_username2 = "";
        http_password2 = "";
        session_timeout = 360;
        read_status = true;
    }
    ~web_test() override {
        http_requests.clear();
        http_sessions.clear();
        forget_login_failures();
        std::filesystem::remove_all(folder);
    }

    void write(const std::string& name, const std::string& content) {
        str(content).write_file(str((folder / name).string()));
    }

    // The same id gives the same connection again, so a test can send one request in several
    // pieces or keep two clients apart.
    http_request& connection(int id = 1) {
        http_request& request = http_requests[id];
        request.id = id;
        return request;
    }

    // All that the connection queued for this request, taken off its output.
    std::string exchange(const std::string& bytes, int id = 1) {
        http_request& request = connection(id);
        request.recv(str(bytes));
        const std::string reply = to_string(request.output);
        // Without this the next exchange on the connection would return this reply once more in
        // front of its own.
        request.output.clear();
        return reply;
    }

    // Returns the empty string when the reply sets no session cookie, as for a refused login. User
    // and password go into the form unencoded, so an "&" or "%" in them would change the form.
    std::string login(const char* user = "admin", const char* password = "secret") {
        const std::string reply =
            exchange(form_post("/index.htm", std::string("username=") + user + "&password=" + password));
        const std::string cookie = "Set-Cookie: session=";
        const size_t at = reply.find(cookie);
        return at == std::string::npos ? "" : reply.substr(at + cookie.size(), session_id_length);
    }

    static std::string get(const std::string& target, const std::string& session = "") {
        return "GET " + target + " HTTP/1.1\r\n" +
               (session.empty() ? "" : "Cookie: session=" + session + "\r\n") + "\r\n";
    }

    // A URL-encoded form; `headers` are further lines, each ending in CR LF.
    static std::string form_post(const std::string& target, const std::string& body,
                                 const std::string& session = "", const std::string& headers = "") {
        // The length counts the bytes of the body alone: "username=admin&password=secret" gives
        // 30.
        return "POST " + target + " HTTP/1.1\r\n" +
               (session.empty() ? "" : "Cookie: session=" + session + "\r\n") + headers +
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    std::filesystem::path folder;
};

// An administrator's session on a base with the settings at their defaults, no handsets and empty address
// books.
class admin_test : public web_test {
protected:
    admin_test() {
        apply_setting_defaults();
        settings.init();
        registered_handset::init();
        // Set once more because the defaults are applied after the base constructor has run;
        // login() without arguments relies on this pair.
        http_username1 = "admin";
        http_password1 = "secret";
        for (identity_data& identity : identities) identity.book.entries.clear();
    }

    // Until a test calls this, session is empty and get() and form_post() send no cookie.
    void log_in() { session = login(); }

    std::string session;
};
