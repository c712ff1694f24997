// Login sessions of the web interface. A session is named by a random id that a cookie carries; it lives
// session_timeout seconds after the last request that carried it, or until its user fetches the login page.
// Its variables are how form commands and page templates hand values to each other.
//
// There are at most max_sessions: a new login takes the place of the session that has been idle longest.
// A request that carries a user name or a password does nothing but log in; repeated failures from one
// address are slowed down by login_throttle.h.
//
// The cookie is HttpOnly, so no script on a page reads it, and SameSite=Strict, so a link or form on
// another site cannot bring it along and have the base act on the administrator's behalf.
#pragma once

#include "callhub/web/request_parse.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/timeout.h"
#include "runtime/time/timestamp.h"

class http_request;
struct template_words;

struct http_session {
    str id;
    timeout expiry;
    smap<str, str> variables;
    rtimestamp last_used;
};

extern smap<str, http_session> http_sessions;

constexpr int session_id_length = 20;
constexpr int default_session_timeout_s = 360;
constexpr int max_sessions = 16;

// The few files that the login page itself needs, by their exact target.
bool is_public_file(const str& target);

// One of the two configured users, or "device" with the MD5 of the device's private key file.
bool check_login(const str& name, const str& password);

str session_cookie_header(const str& id); // the whole line
void session_expired(const str& id);
void end_session(const str& id); // at the next timer turn, after the reply has been queued

// A form sent with the cookie of a session that has ended since its page was opened.
bool lost_its_session(const parsed_request& request);

// A login form that came with a user name or a password.
bool carries_credentials(const parsed_request& request);

// The login page's account of the last attempt, for the template command "login_notice".
int ssi_login_notice(http_request& request, const template_words& words);
