// Answers to 401 and 407 (RFC 2617). A request answers a kind of challenge again only when the credentials
// changed in between, and only max_challenges times in all, so that a server alternating 401 and 407 can't
// keep it going. Each answer goes on a new connection: the server may have closed the old one.
#include "callhub/shell/download/webclient.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/crypto/keyed_digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"
#include "runtime/text/lists.h"

namespace {

// The nonce comes from the challenge being answered and the cnonce is new for each answer, so the
// count stays at the first use. The server recomputes the digest from the nc field, so the field
// and the hash must get the same eight digits.
const str nonce_count = "00000001";

str client_nonce() {
    const auto value = static_cast<uint32_t>(utils::rand());
    return str::sprintf("%x%x", value >> 16, value & 0xFFFF);
}

// Compares whole tokens, so "auth-int,auth" passes while "auth-int" alone doesn't. Without a
// match, or without a qop parameter, digest_answer leaves out qop, nc and cnonce.
bool offers_auth(const str& qop) {
    for (const str& token : utils::split_list(qop, ','))
        if (token.strip(str::lws).icmp("auth")) return true;
    return false;
}

str digest_answer(const str& user, const str& password, const str& parameters, const str& answer_name,
                  const str& method, const str& uri) {
    const str realm = utils::char_parameter(parameters, "realm", ',');
    const str nonce = utils::char_parameter(parameters, "nonce", ',');
    const str opaque = utils::char_parameter(parameters, "opaque", ',');
    const str qop = offers_auth(utils::char_parameter(parameters, "qop", ',')) ? str("auth") : str();
    const str cnonce = client_nonce();
    const str response = auth_md5(nonce, user, realm, password, method, uri, qop, nonce_count, cnonce);
    // Each piece ends inside an open quote, which the next piece closes with its leading \" and
    // the last line closes for good. A parameter added here must do the same. The exceptions are
    // qop and nc, which stand unquoted before cnonce opens a quote again.
    str line = answer_name + ": Digest username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce +
               "\",uri=\"" + uri;
    if (!qop.empty()) line += "\",qop=" + qop + ",nc=" + nonce_count + ",cnonce=\"" + cnonce;
    line += "\",response=\"" + response;
    if (!opaque.empty()) line += "\",opaque=\"" + opaque;
    return line + "\"\r\n";
}

} // namespace

// Takes the whole header line, name included, and gives a complete line with its CR LF, ready to
// be put among the request's headers. An empty result means that the scheme is neither Digest nor
// Basic.
str generate_auth_part(const str& user, const str& password, const str& challenge_line,
                       const str& answer_name, const str& method, const str& uri) {
    const int colon = challenge_line.find(':');
    const str challenge = colon < 0 ? str() : challenge_line.substr(colon + 1).strip(str::lws);
    const str scheme = challenge.get_field(0, str::lws);
    const str parameters = challenge.get_rest(1, str::lws);
    if (scheme.icmp("Digest")) return digest_answer(user, password, parameters, answer_name, method, uri);
    if (scheme.icmp("Basic"))
        return answer_name + ": " + scheme + " " + utils::encode64(user + ":" + password) + "\r\n";
    return {};
}

// www_user and www_password hold what was last answered with, not the settings. While both pairs
// are empty nothing counts as changed, so a challenge without configured credentials fails at
// once.
bool webclient::has_auth_changed() const {
    return www_user != http_client_user || www_password != http_client_password;
}

bool webclient::has_auth_proxy_changed() const {
    return proxy_user != http_proxy_user || proxy_password != http_proxy_password;
}

bool webclient::handle_challenge(bool proxy) {
    const int status = response.status();
    const str line =
        response.header().get_record(proxy ? "Proxy-Authenticate" : "WWW-Authenticate", ':', str::lws);
    if (line.empty()) {
        log_line(LOG_HTTP, 1, "webclient::handle_challenge: expected fields not in response\n");
        return_result(code_no_challenge);
        return false;
    }

    str& user = proxy ? proxy_user : www_user;
    str& password = proxy ? proxy_password : www_password;
    const str& configured_user = proxy ? http_proxy_user : http_client_user;
    const str& configured_password = proxy ? http_proxy_password : http_client_password;
    const bool changed = proxy ? has_auth_proxy_changed() : has_auth_changed();
    if (!changed || challenges_answered >= max_challenges) {
        log_line(LOG_HTTP, 4, proxy ? "Webclient proxy auth failed" : "Webclient authentication failed");
        return_result(status);
        return false;
    }
    // Storing the pair makes a second refusal of the same credentials final. Clearing the other
    // kind's pair lets a 401 that follows a 407 be answered, and then a new 407 too; only
    // challenges_answered bounds that exchange.
    user = configured_user;
    password = configured_password;
    (proxy ? www_user : proxy_user).clear();
    (proxy ? www_password : proxy_password).clear();

    // A request that answers a 401 must still pass the proxy, so the earlier proxy answer goes
    // along. It is read here because last_request is overwritten below.
    const str previous_proxy_answer = last_request.get_record("Proxy-Authorization", ':', str::lws);
    str extra = proxy                           ? str("Proxy-Connection: keep-alive\r\n")
                : previous_proxy_answer.empty() ? str()
                                                : previous_proxy_answer + "\r\n";
    const str answer = generate_auth_part(user, password, line,
                                          proxy ? "Proxy-Authorization" : "Authorization", method, path);
    if (answer.empty()) {
        log_line(LOG_HTTP, 4, "Webclient: no answer to the challenge %s", line);
        return_result(status);
        return false;
    }
    extra += answer;

    log_line(LOG_HTTP, 5, "webclient::handle_challenge: resending request !\n");
    ++challenges_answered;
    socket.reset();
    start_response();
    // last_request keeps the plain text, since the next challenge looks up a header in it; only
    // output holds the sealed form.
    last_request = prepare_request(extra);
    if (use_tls) start_tls();
    output = seal(last_request);
    refresh_timeout();
    connect();
    return true;
}
