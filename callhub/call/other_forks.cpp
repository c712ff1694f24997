// A forking proxy may pass on the 2xx of several phones for one INVITE. The call takes the first; each other
// fork's dialog is acknowledged and ended at once with a BYE (RFC 3261, 13.2.2.4), or its phone would show a
// call that nobody is on.
#include "callhub/call/call.h"
#include "callhub/sip/transport/routing.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"

namespace {

// The dialogs being ended at one time: a BYE lasts one transaction at most.
constexpr int fork_end_count = 4;
constexpr int branch_random_length = 6;

struct fork_end {
    str call_id;
    str tag; // the fork's, in the To of its 2xx
    sip_message ack;
    sip_message bye;
};

fork_end fork_ends[fork_end_count];
int next_fork_end = 0;

fork_end* find_fork_end(const str& call_id, const str& tag) {
    for (fork_end& end : fork_ends)
        if (!end.call_id.empty() && end.call_id == call_id && end.tag == tag) return &end;
    return nullptr;
}

fork_end& new_fork_end() {
    fork_end& end = fork_ends[next_fork_end];
    next_fork_end = (next_fork_end + 1) % fork_end_count;
    stop_route(end.ack);
    stop_route(end.bye);
    end = fork_end(); // stops the timers of the dialog it ended before
    return end;
}

} // namespace

bool call::is_other_fork(const sip_message& response) const {
    response.to.parse();
    const from_to_spec& remote = dialog_request().to;
    remote.parse();
    return !remote.tag.empty() && !response.to.tag.empty() && response.to.tag != remote.tag;
}

void call::end_other_fork(const sip_message& response) {
    response.to.parse();
    if (fork_end* known = find_fork_end(response.call_id, response.to.tag)) {
        // Its 2xx came again: our ACK was lost.
        call_sender(known->ack);
        return;
    }
    // The fork's own dialog: its route set in reverse and its Contact as target (RFC 3261, 12.1.2).
    slist<from_to_spec> route;
    for (const from_to_spec& entry : response.record_route) route.push_front(entry);
    if (!response.contact.empty()) route.push_back(response.contact.front());
    if (route.empty()) {
        log_line(LOG_SIP_CALL, 4, "Call %d: answer of another fork without a Contact", index + 1);
        return;
    }
    log_line(LOG_SIP_CALL, 5, "Call %d: ending the dialog of another fork", index + 1);
    fork_end& end = new_fork_end();
    end.call_id = response.call_id;
    end.tag = response.to.tag;
    const from_to_spec& local = dialog_request().from;

    end.ack = sip_message(m_ack, local, response.to, response.call_id, m_ack);
    end.ack.cseq = response.cseq;
    end.ack.identity = identity;
    end.ack.branch = ";branch=z9hG4bK-" + utils::generate_randpat(branch_random_length);
    route_request(end.ack, route);
    call_sender(end.ack);

    end.bye = sip_message(m_bye, local, response.to, response.call_id, m_bye);
    end.bye.cseq = response.cseq + 1;
    end.bye.identity = identity;
    if (is_identity(identity)) registrations[identity].set_contact(end.bye);
    route_request(end.bye, route);
    call_sender(end.bye);
}

bool call::other_fork_takes(const sip_message& response) {
    if (response.cseq_method != m_bye) return false;
    response.to.parse();
    fork_end* end = find_fork_end(response.call_id, response.to.tag);
    if (!end || response.cseq != end->bye.cseq) return false;
    if (response.status >= 200) {
        end->bye.completed = true;
        end->bye.transaction_timer.clear();
    }
    end->bye.retransmit_timer.clear();
    return true;
}
