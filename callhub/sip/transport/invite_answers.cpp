#include "callhub/sip/transport/invite_answers.h"

#include "callhub/sip/transport/routing.h"
#include "callhub/sip/transport/transport.h"
#include "runtime/loop/timeout.h"

namespace {

// Enough for the refusals and the BYE answers of every call record several times over within a few seconds,
// while their repeats come; a refusal that is acknowledged frees its place at once.
constexpr int kept_answer_count = 64;

struct kept_answer {
    sip_message answer;
    void (*sender)(sip_message& message) = nullptr;
    timeout expiry; // Timer H
    bool in_use = false;
};

kept_answer kept[kept_answer_count];

void release(kept_answer& entry) {
    stop_route(entry.answer);
    entry.answer = sip_message(); // stops its timers
    entry.expiry.clear();
    entry.in_use = false;
}

void expire(int at) {
    release(kept[at]);
}

int free_place() {
    int oldest = 0;
    for (int at = 0; at < kept_answer_count; ++at) {
        if (!kept[at].in_use) return at;
        if (kept[at].expiry.seconds() < kept[oldest].expiry.seconds()) oldest = at;
    }
    return oldest;
}

// The same transaction: the request names the dialog and the CSeq number of the INVITE that was answered. A
// request without a Call-ID names none, though the 400 that it got is kept like any refusal.
bool answers(const kept_answer& entry, const sip_message& request) {
    const bool for_invite =
        request.method == m_invite || request.method == m_ack || request.method == m_cancel;
    if (!entry.in_use || request.call_id.empty() || entry.answer.cseq != request.cseq ||
        entry.answer.call_id != request.call_id ||
        entry.answer.cseq_method != (for_invite ? m_invite : m_bye))
        return false;
    entry.answer.from.parse();
    request.from.parse();
    return entry.answer.from.tag == request.from.tag;
}

void repeat(kept_answer& entry) {
    sip_message& answer = entry.answer;
    // Once the transport has sent it, only the text goes out again: its timers run on as they are.
    if (!answer.destination.empty())
        send_a_packet(answer, "Tr");
    else
        entry.sender(answer);
}

} // namespace

void send_kept_invite_answer(const sip_message& answer, void (*sender)(sip_message& message)) {
    const int at = free_place();
    kept_answer& entry = kept[at];
    release(entry);
    entry.answer = answer;
    entry.answer.retransmit_timer.clear();
    entry.answer.transaction_timer.clear();
    entry.sender = sender;
    entry.in_use = true;
    entry.expiry.callback(rtimestamp::ms2ticks(transaction_time_ms()), callback_argument(expire, at));
    sender(entry.answer);
}

bool kept_invite_answer_takes(const sip_message& request) {
    if (request.method != m_invite && request.method != m_ack && request.method != m_bye) return false;
    for (kept_answer& entry : kept) {
        if (!answers(entry, request)) continue;
        if (request.method != m_ack)
            repeat(entry);
        else
            release(entry); // RFC 3261, 17.2.1: the ACK ends the repetition
        return true;
    }
    return false;
}

const sip_message* kept_invite_answer_for(const sip_message& cancel) {
    for (const kept_answer& entry : kept)
        if (answers(entry, cancel)) return &entry.answer;
    return nullptr;
}

void clear_kept_invite_answers() {
    for (kept_answer& entry : kept) release(entry);
}
