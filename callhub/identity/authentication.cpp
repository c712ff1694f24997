/*
 * Answers the Digest and NTLM challenges that come back for our SIP requests, and sends the
 * request again with the answer. handle_challenge() drives it: it checks that the challenger may
 * have an answer, drops old answers, lets answer_challenge_header() build the new header and
 * re-sends to the address that challenged. Digest needs one round and leaves its nonce data in the
 * caller's record; NTLM needs two and keeps its progress in the registration's ntlm member between
 * them. Realms in which our server has challenged us are remembered, and later decide whether a
 * request that went elsewhere may be answered.
 */
#include <algorithm>

#include "callhub/identity/registration.h"
#include "callhub/security/ntlm.h"
#include "runtime/crypto/digest.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/text/header_values.h"
#include "runtime/time/timestamp.h"

namespace {

const str c_www_authenticate = "WWW-Authenticate";
const str c_proxy_authenticate = "Proxy-Authenticate";
const str c_authorization = "Authorization";
const str c_proxy_authorization = "Proxy-Authorization";
const str c_digest = "Digest";
const str c_ntlm = "NTLM";
const str c_auth = "auth";
// The count goes both into the hash and into the nc parameter, and the two must be the same text.
const str c_first_nonce_count = "00000001";
constexpr int cnonce_digits = 8;

// In the order of the message: the parsed message lists its headers last first.
slist<header> challenges_of(const sip_message& response) {
    // The order matters because deciding_challenge() takes the first challenge that fits.
    slist<header> reversed = response.get_complete_headers(c_www_authenticate, c_proxy_authenticate);
    slist<header> in_order;
    while (!reversed.empty()) {
        in_order.push_back(reversed.back());
        reversed.pop_back();
    }
    return in_order;
}

str new_cnonce() {
    str digits;
    for (int i = 0; i < cnonce_digits; ++i) digits += "0123456789abcdef"[utils::rand() & 0xf];
    return digits;
}

str scheme_of(const header& challenge) {
    // "Digest realm=..." splits at its first blank; a value without a blank is all scheme and has
    // no parameters.
    const int blank = challenge.value.find(' ');
    return blank < 0 ? challenge.value : challenge.value.leftstr(blank);
}

str parameters_of(const header& challenge) {
    const int blank = challenge.value.find(' ');
    return blank < 0 ? str::null : challenge.value.substr(blank + 1);
}

// The first Digest or NTLM challenge decides; others, Basic say, are passed over.
const header* deciding_challenge(const slist<header>& challenges) {
    for (const header& challenge : challenges) {
        const str scheme = scheme_of(challenge);
        if (scheme.icmp(c_digest) || scheme.icmp(c_ntlm)) return &challenge;
    }
    return nullptr;
}

// Empty when the challenge names no realm. The decision whether to answer uses this one;
// realm_of(), with its fallback, serves only to build the answer.
str named_realm_of(const header& challenge) {
    return get_list_element(parameters_of(challenge), "realm", ',');
}

str realm_of(const header& challenge, const str& default_realm) {
    const str realm = named_realm_of(challenge);
    return realm.empty() ? default_realm : realm;
}

// A challenge without realm is answered in the host of our From.
str default_realm_of(const sip_message& request) {
    // The header is parsed first, then the URI found in it; only after both is the host read.
    request.from.parse();
    request.from.uri.parse();
    return request.from.uri.host.tolower();
}

bool offers_auth(const str& qop_text) {
    for (int i = 0;; ++i) {
        const str token = qop_text.get_field(i, ",");
        if (token.empty()) return false;
        // The whole token must match, so "auth-int" alone is no offer, while "auth-int, auth" is
        // one.
        if (token.replace(" ", str::null).replace("\t", str::null) == c_auth) return true;
    }
}

} // namespace

// RFC 2617, 3.2.2.1, with MD5 whatever the challenge names.
str digest_response(const str& user, const str& realm, const str& password, const str& nonce,
                    const str& method, const str& uri, const str& nonce_count, const str& cnonce,
                    const str& qop) {
    const str ha1 = auth_md5(user + ":" + realm + ":" + password);
    const str ha2 = auth_md5(method + ":" + uri);
    // Without qop the hash takes the older form, in which nonce count and cnonce have no part.
    if (qop.empty()) return auth_md5(ha1 + ":" + nonce + ":" + ha2);
    return auth_md5(ha1 + ":" + nonce + ":" + nonce_count + ":" + cnonce + ":" + qop + ":" + ha2);
}

// True means that the request has been sent again, so its final answer is still to come; on false
// nothing was sent. The caller's cseq is raised together with the request's.
bool registration::handle_challenge(sip_message& request, const sip_message& response, qop_data& record,
                                    unsigned& cseq) {
    const slist<header> challenges = challenges_of(response);
    // Two answers are enough for either scheme, so a third challenge means that the credentials
    // were not accepted. Without a user name there is nothing to answer with.
    if (challenges.empty() || request.challenge_count >= 2 || user_name[identity].empty()) return false;
    // Only the realm that the challenge names: the one we would fall back on is our From host, which the
    // peer of a call chose.
    const header* decides = deciding_challenge(challenges);
    const str realm = decides ? named_realm_of(*decides) : str::null;
    if (!may_answer(request, realm)) {
        log_line(LOG_SIP_REG, 4, "Challenge from %s in realm %s not answered: not our server",
                 utils::readable_ip(response.source), realm);
        return false;
    }
    log_line(LOG_SIP_REG, 8, "Answer challenge with username %s", user_name[identity]);

    // An earlier round may have left an answer under either name, and the request must carry only
    // the new one.
    request.remove_other_header(c_authorization, str::null);
    request.remove_other_header(c_proxy_authorization, str::null);
    // Counted before the attempt, so a challenge that cannot be answered uses up a try as well.
    ++request.challenge_count;
    if (!answer_challenge(response, request, challenges, record)) return false;
    // A realm is learned only from a request that went to our server. One answered merely because
    // its realm was known teaches nothing new.
    if (is_server_address(request.destination.address)) remember_server_realm(realm);

    // The same server again, without a new look-up.
    request.next_hop = sip_uri(utils::readable_ip(request.destination.address, true),
                               request.destination.port, request.destination_transport);
    // The repeated request is a new transaction and needs a new CSeq and branch. A CANCEL must
    // keep both, since they tie it to the request it cancels.
    if (request.method != m_cancel) {
        ++request.cseq;
        request.branch.clear();
        ++cseq;
    }
    request.completed = false;
    identity_send(request);
    return true;
}

// A request that went to our server, or a realm that the challenge names and in which our server has
// challenged us: a PBX of several addresses challenges in one realm.
bool registration::may_answer(const sip_message& request, const str& realm) const {
    if (is_server_address(request.destination.address)) return true;
    // A challenge without a realm proves no connection with our server.
    if (realm.empty()) return false;
    return std::find(server_realms.begin(), server_realms.end(), realm) != server_realms.end();
}

void registration::remember_server_realm(const str& realm) {
    if (realm.empty()) return;
    // The list runs from the latest realm to the oldest: with a, b, c stored, a challenge in b
    // gives b, a, c. Taking the old entry out first keeps each realm in the list once, and the one
    // unused for longest is dropped when the list is full.
    for (auto it = server_realms.begin(); it != server_realms.end(); ++it) {
        if (*it != realm) continue;
        server_realms.erase(it);
        break;
    }
    server_realms.push_front(realm);
    while (server_realms.size() > max_server_realms) server_realms.pop_back();
}

bool registration::answer_challenge(const sip_message& response, sip_message& request,
                                    const slist<header>& challenges, qop_data& record) const {
    (void)response;
    // The URI is hashed as it stands in the request line, so the server can compute the same
    // digest.
    const header answer =
        answer_challenge_header(challenges, record, default_realm_of(request), request.method,
                                request.request_uri.serialize(), utils::readable_ip(request.destination));
    // An empty name is the sign for no answer; handle_challenge() then stops before it touches
    // CSeq or branch.
    if (answer.name.empty()) return false;
    request.add_other_header(answer.name, str::null, answer.value);
    return true;
}

header registration::answer_challenge_header(const slist<header>& challenges, qop_data& record,
                                             const str& default_realm, const str& method, const str& uri,
                                             const str&) const {
    const header* challenge = deciding_challenge(challenges);
    if (!challenge) return {};
    const str parameters = parameters_of(*challenge);
    const str realm = realm_of(*challenge, default_realm);
    header answer;
    if (scheme_of(*challenge).icmp(c_digest))
        answer =
            answer_digest(parameters, realm, method, uri, record, get_list_element(parameters, "qop", ','));
    else
        answer = answer_ntlm(parameters, realm);
    // A 401's WWW-Authenticate is answered in Authorization, a 407's Proxy-Authenticate in
    // Proxy-Authorization. The name stays empty when the scheme gave no value.
    if (!answer.value.empty())
        answer.name = challenge->name.icmp(c_www_authenticate) ? c_authorization : c_proxy_authorization;
    return answer;
}

header registration::answer_digest(const str& parameters, const str& realm, const str& method, const str& uri,
                                   qop_data& record, const str& qop_text) const {
    const str nonce = get_list_element(parameters, "nonce", ',');
    const str opaque = get_list_element(parameters, "opaque", ',');
    const bool with_qop = offers_auth(qop_text);
    const str cnonce = with_qop ? new_cnonce() : str::null;
    // The 1 recorded here is the count sent below; a later request under the same nonce has to use
    // a higher one.
    if (with_qop) record = {c_auth, 1, realm, nonce, opaque};

    // The separate authentication name wins when there is one. The same name must go into the hash
    // and the username parameter.
    const str user = user_authname[identity].empty() ? user_name[identity] : user_authname[identity];
    const str response = digest_response(user, realm, user_pass[identity], nonce, method, uri,
                                         c_first_nonce_count, cnonce, with_qop ? c_auth : str::null);
    str value =
        str::sprintf("Digest realm=%s,nonce=%s,response=%s,username=%s,uri=%s", quoted_string(realm),
                     quoted_string(nonce), quoted_string(response), quoted_string(user), quoted_string(uri));
    // RFC 2617 writes qop and nc without quotes, but cnonce with them.
    if (with_qop)
        value += str::sprintf(",qop=%s,nc=%s,cnonce=%s", c_auth, c_first_nonce_count, quoted_string(cnonce));
    if (!opaque.empty()) value += str::sprintf(",opaque=%s", quoted_string(opaque));
    // The name is left empty here, and answer_challenge_header() fills it in.
    return {str::null, value + ",algorithm=MD5"};
}

// MS-SIPAE 3.2.5.5: the first challenge carries no gssapi-data, the second the NTLM CHALLENGE_MESSAGE.
header registration::answer_ntlm(const str& parameters, const str& realm) const {
    // The association advances here although the method is const, so each call is a step of the
    // negotiation.
    ntlm_data& association = const_cast<ntlm_data&>(ntlm);
    const str gssapi_data = get_list_element(parameters, "gssapi-data", ',');
    str answer_data;
    if (gssapi_data.empty()) {
        // Read before reset(), as it asks for the old state. An empty challenge in state 0 only
        // resets the association and gets no answer; in another state it starts a new negotiation
        // with empty gssapi-data.
        const bool established = association.state == 0;
        association.reset();
        if (established) return {};
        association.state = ntlm_data::answered_empty;
    } else {
        // NTLMv2 time stamps are UTC (MS-NLMP 2.2.2.7).
        ntlm_type2_msg message(gssapi_data, true, int64_t{atimestamp::now().get_seconds()});
        if (!message.valid) {
            association.reset();
            return {};
        }
        answer_data = message.type3_response(user_authname[identity], user_pass[identity]);
        association.signing_key = message.exported_session_key;
        association.state = ntlm_data::authenticate_sent;
    }
    // Stored after the resets above, which would otherwise undo them. This is the realm as the
    // challenge names it, perhaps empty, while the header below carries the one with the fallback.
    association.realm = get_list_element(parameters, "realm", ',');
    association.targetname = get_list_element(parameters, "targetname", ',');
    association.opaque = get_list_element(parameters, "opaque", ',');
    // The lower of the server's version and ours. It is sent only above 2, so a server that names
    // 2 gets no version parameter.
    association.version =
        std::min(get_list_element(parameters, "version", ',').value(), ntlm_data::highest_supported_version);

    str value = str::sprintf("NTLM qop=%s", quoted_string(c_auth));
    if (!association.opaque.empty()) value += str::sprintf(",opaque=%s", quoted_string(association.opaque));
    value += str::sprintf(",realm=%s,targetname=%s,gssapi-data=%s", quoted_string(realm),
                          quoted_string(association.targetname), quoted_string(answer_data));
    if (association.version > 2) value += str::sprintf(",version=%d", association.version);
    return {str::null, value};
}

// Every 28500 s the association is dropped and negotiated anew with a whole new REGISTER, two seconds on.
void registration::reset_ntlm_state(int identity) {
    if (!is_identity(identity)) return;
    registration& entry = registrations[identity];
    entry.ntlm.reset();
    entry.ocs.roaming_self.cseq = 0;
    // The new REGISTER starts without an old answer, and the count of 0 gives it both of the
    // rounds that NTLM needs.
    entry.reg.remove_other_header(c_authorization, str::null);
    retry_registration = quick_retry_s;
    entry.reg.challenge_count = 0;
    entry.set_next_registration(quick_retry_s);
    entry.set_registered_until(0);
    // The short interval holds only for the calls above; a return added between them would leave
    // it in force.
    retry_registration = usual_retry_s;
}
