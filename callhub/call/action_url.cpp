// Action URLs of call events: before the GET, each query item name=$variable takes the call's remote number,
// Call-ID or remote display text, or else the value of the setting of that key or of the identity's own value
// of a per-identity setting. The rules are those of the handset events; values are
// URL-encoded, so that a caller's name can't add query items or break the request, and the log shows a
// password's variable in place of its value.
#include "callhub/call/call.h"
#include "callhub/shell/download/webclient.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/text/encoding.h"
#include "runtime/text/lists.h"

namespace {

void add_query(str& url, const str& piece) {
    if (piece.empty()) return;
    if (!url.empty()) url += '&';
    url += piece;
}

bool is_password(const str& key) {
    const setting_container::setting* entry = settings.find(key);
    return entry && entry->password;
}

str call_variable(const str& name, const action_url_values* values) {
    if (!values) return str();
    if (name == "remote") return values->remote;
    if (name == "call-id") return values->call_id;
    if (name == "display_remote") return values->display_remote;
    return str();
}

// One query item that names a variable: prefix$name. Anything else with a '$' is dropped.
void expand_piece(const str& piece, int identity, const action_url_values* values, expanded_action_url& out) {
    const slist<str> parts = utils::split_list(piece, '$');
    if (parts.size() != 2) return;
    const str& prefix = parts.front();
    const str& name = parts.back();
    str key = name;
    str value = call_variable(name, values);
    bool password = false;
    if (value.empty()) {
        value = settings.get_web(key);
        if (value.empty() && is_identity(identity)) {
            key = name + str(identity + 1);
            value = settings.get_web(key);
        }
        password = is_password(key);
    }
    if (value.empty()) {
        log_line(LOG_GENERAL, 5, "Unknown settings parameter %s", key);
        return;
    }
    add_query(out.request, prefix + utils::url_encode(value));
    add_query(out.logged, prefix + (password ? "$" + name : utils::url_encode(value)));
}

} // namespace

expanded_action_url replace_action_url_parameters(const str& url, int identity,
                                                  const action_url_values* values) {
    log_line(LOG_GENERAL, 5, "Replace action url variables in >%s<", url);
    expanded_action_url out;
    for (const str& piece : utils::split_list(url, '&')) {
        if (!piece.contains("$")) {
            add_query(out.request, piece);
            add_query(out.logged, piece);
        } else {
            expand_piece(piece, identity, values, out);
        }
    }
    log_line(LOG_GENERAL, 5, "Replaced action url variables in >%s<", out.logged);
    return out;
}

action_url_values call::action_url_variables() const {
    return {get_remote_number(), get_sip_call_id(), remote_display};
}

// An incoming call has no dialog yet when its URL goes out: the INVITE names the caller.
action_url_values call::action_url_variables(const sip_message& invite) {
    invite.from.parse();
    invite.from.uri.parse();
    const str& number = invite.from.uri.user;
    const str& name = invite.from.display_name;
    return {number, invite.call_id, name.empty() ? number : name};
}

void call::handle_action_url_call(const str& url, const str& event) {
    send_action_url(url, event, action_url_variables());
}

void call::send_action_url(const str& url, const str& event, const action_url_values& values) {
    if (url.empty()) return;
    const expanded_action_url expanded = replace_action_url_parameters(url, identity, &values);
    log_line(LOG_GENERAL, 6, "Send action URL on event %s call index: %d %s", event, index, expanded.logged);
    webclient::request(str(index), expanded.request, on_action_url, webclient::answer_challenges,
                       max_action_url_reply_bytes);
}

void call::on_action_url(const str& id, const str& host, const str& path, int code, const str& body,
                         const str& content_type) {
    (void)id;
    (void)host;
    (void)path;
    (void)body;
    (void)content_type;
    log_line(LOG_GENERAL, 9, "on_action_url: Code=%d", code);
}
