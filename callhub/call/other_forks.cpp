// A forking proxy may pass on the 2xx of several phones for one INVITE. The call takes the first; each other
// fork's dialog is acknowledged and ended at once with a BYE (RFC 3261, 13.2.2.4), or its phone would show a
// call that nobody is on. A 2xx may still come after the call has ended or been cancelled, so what ending one
// needs is kept for each INVITE of ours for 64 x T1 after its first 2xx or its CANCEL (RFC 3261, 13.2.2.4).
#include "callhub/call/call.h"
#include "callhub/sip/transport/routing.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/crypto/random.h"
#include "runtime/log/log.h"
#include "runtime/loop/timeout.h"

namespace {

// The dialogs being ended at one time: a BYE lasts one transaction at most.
constexpr int fork_end_count = 4;
// The INVITEs whose late 2xx we still end: two for each call record covers a call and its redirect.
constexpr int ended_invite_count = 2 * call_count;

struct fork_end {
    str call_id;
    str tag; // the fork's, in the To of its 2xx
    sip_message ack;
    sip_message bye;
};

fork_end fork_ends[fork_end_count];
int next_fork_end = 0;

// An INVITE of ours whose call no longer takes its 2xx.
struct ended_invite {
    str call_id;
    from_to_spec local; // our From, with our tag
    uint32_t cseq = 0;
    int identity = -1;
    timeout expiry;
};

ended_invite ended_invites[ended_invite_count];
int next_ended_invite = 0;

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

void forget_ended_invite(int at) {
    ended_invites[at].call_id.clear();
}

ended_invite* find_ended_invite(const sip_message& response) {
    response.from.parse();
    for (ended_invite& invite : ended_invites) {
        if (invite.call_id.empty() || invite.call_id != response.call_id || invite.cseq != response.cseq)
            continue;
        invite.local.parse();
        if (invite.local.tag == response.from.tag) return &invite;
    }
    return nullptr;
}

// Acknowledges the fork's 2xx and ends its dialog, which has the fork's route set in reverse and its Contact
// as target (RFC 3261, 12.1.2); a Route entry without lr is a strict router, as in every dialog. A 2xx that
// comes again had its ACK lost, and gets that ACK again.
void end_fork(const sip_message& response, const from_to_spec& local, int identity) {
    response.to.parse();
    if (fork_end* known = find_fork_end(response.call_id, response.to.tag)) {
        call_sender(known->ack);
        return;
    }
    slist<from_to_spec> route;
    for (const from_to_spec& entry : response.record_route) route.push_front(entry);
    if (!response.contact.empty()) route.push_back(response.contact.front());
    if (route.empty()) {
        log_line(LOG_SIP_CALL, 4, "Answer of another fork without a Contact on %s", response.call_id);
        return;
    }
    log_line(LOG_SIP_CALL, 5, "Ending the dialog of another fork on %s", response.call_id);
    fork_end& end = new_fork_end();
    end.call_id = response.call_id;
    end.tag = response.to.tag;
    constexpr bool route_from_peer = true;

    end.ack = sip_message(m_ack, local, response.to, response.call_id, m_ack);
    end.ack.cseq = response.cseq;
    end.ack.identity = identity;
    end.ack.branch = ";branch=z9hG4bK-" + utils::generate_randpat(call::branch_random_length);
    call::route_request(end.ack, route, route_from_peer);
    call_sender(end.ack);

    end.bye = sip_message(m_bye, local, response.to, response.call_id, m_bye);
    end.bye.cseq = response.cseq + 1;
    end.bye.identity = identity;
    if (is_identity(identity)) registrations[identity].set_contact(end.bye);
    call::route_request(end.bye, route, route_from_peer);
    call_sender(end.bye);
}

bool is_invite_2xx(const sip_message& response) {
    return response.cseq_method == m_invite && response.status >= 200 && response.status < 300;
}

} // namespace

bool call::is_other_fork(const sip_message& response) const {
    response.to.parse();
    const from_to_spec& remote = dialog_request().to;
    remote.parse();
    return !remote.tag.empty() && !response.to.tag.empty() && response.to.tag != remote.tag;
}

void call::end_other_fork(const sip_message& response) {
    end_fork(response, dialog_request().from, identity);
}

void call::keep_invite_for_late_forks() const {
    const sip_message& invite = dialog_request();
    ended_invite& kept = ended_invites[next_ended_invite];
    kept.expiry.clear();
    kept.call_id = invite.call_id;
    kept.local = invite.from;
    kept.cseq = invite.cseq;
    kept.identity = identity;
    kept.expiry.callback(rtimestamp::ms2ticks(transaction_time_ms()),
                         callback_argument(forget_ended_invite, next_ended_invite));
    next_ended_invite = (next_ended_invite + 1) % ended_invite_count;
}

bool call::other_fork_takes(const sip_message& response) {
    if (is_invite_2xx(response)) {
        // A call that still holds the INVITE tells its own fork from the others.
        if (find_for_message(response) != no_call) return false;
        const ended_invite* invite = find_ended_invite(response);
        if (!invite) return false;
        end_fork(response, invite->local, invite->identity);
        return true;
    }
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
