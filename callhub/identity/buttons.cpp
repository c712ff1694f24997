#include "callhub/identity/registration.h"

namespace {

const str c_buttons_type = "application/x-buttons";
const str c_dnd = "dnd";

} // namespace

// A retransmission (same Call-ID and CSeq as the request last answered) is answered again but not obeyed.
bool registration::process_message(const sip_message& request) {
    if (!is_from_server(request)) {
        answer(message_answer, 403, "Forbidden", request);
        return false;
    }
    const bool again = request.call_id == message_answer.call_id && request.cseq == message_answer.cseq &&
                       message_answer.status == 200;
    answer(message_answer, 200, "Ok", request);
    if (again) return false;
    if (!request.content_type.get_field(0, ";").strip(" \t\r\n").icmp(c_buttons_type)) return false;
    process_buttons(request.body);
    return true;
}

// Blocks of k=, c= and n= lines, ended by a blank line or the end of the body.
void registration::process_buttons(const str& body) {
    str key, state, name;
    str rest = body;
    while (!rest.empty()) {
        const str text = rest.get_first_line();
        if (text.empty()) {
            process_button(key, state, name);
            key.clear();
            state.clear();
            name.clear();
            continue;
        }
        if (text.length() < 2 || text[1] != '=') continue;
        const str value = text.substr(2);
        switch (text[0]) {
        case 'k': key = value; break;
        case 'c': state = value; break;
        case 'n': name = value; break;
        default: break;
        }
    }
    process_button(key, state, name);
}

// Do-not-disturb is the one button the base acts on; it is changed in memory only.
void registration::process_button(const str& key, const str& state, const str&) {
    if (!key.icmp(c_dnd) || !is_identity(identity)) return;
    user_dnd[identity] = state.icmp("on");
}
