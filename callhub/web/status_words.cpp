/*
 * Builds one display line for a registration and one for a call by joining language texts, names
 * and numbers. Language texts are joined on and never used as a format. A call line grows from
 * left to right: handset, other party, state, duration, where the first two drop out when there is
 * nothing to show. The result is plain text without HTML escaping, so ssi_regtext and ssi_callstat
 * escape it before it enters a page.
 */
#include "callhub/web/status_words.h"

#include "callhub/call/call.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/settings/language.h"

namespace {

// The texts are words, never formats: a language file is outside input.
enum status_text {
    // The values count up from 441, so an entry inserted in the middle would move the later ones
    // to other texts. 458 is skipped, hence the explicit 459.
    text_registered = 441,
    text_renews_in,
    text_refused,
    text_not_registered,
    text_tries_again_in,
    text_minutes,
    text_seconds,
    text_handset,
    text_dialling,
    text_calling,
    text_ringing,
    text_talking,
    text_on_hold,
    text_ending,
    text_failed,
    text_transferred,
    text_ended_remotely,
    text_no_answer = 459,
};

constexpr int final_answer_code = 300; // from here on an answer refuses
constexpr int timeout_code = 408;      // what the transport makes of a server that never answered
constexpr int seconds_per_minute = 60, minutes_per_hour = 60, seconds_per_hour = 3600;

// "27 min", or "45 s" under a minute.
str span_in_words(int seconds) {
    // Minutes are rounded down: 119 seconds give 1.
    if (seconds >= seconds_per_minute)
        return str(seconds / seconds_per_minute) + " " + lang_get(text_minutes);
    return str(seconds < 0 ? 0 : seconds) + " " + lang_get(text_seconds);
}

// "1:23", or "1:02:03" from an hour on.
str duration_in_words(int64_t seconds) {
    // 3723 seconds give 1 hour, 62 % 60 = 2 minutes and 3 seconds, shown as "1:02:03".
    const auto hours = static_cast<int>(seconds / seconds_per_hour),
               minutes = static_cast<int>(seconds / seconds_per_minute % minutes_per_hour),
               rest = static_cast<int>(seconds % seconds_per_minute);
    if (hours > 0) return str::sprintf("%d:%02d:%02d", hours, minutes, rest);
    return str::sprintf("%d:%02d", minutes, rest);
}

int state_text(const call& record) {
    switch (record.pd.state()) {
    case call::state_dialing: return text_dialling;
    case call::state_outgoing_wait_port:
    case call::state_invite_sent: return text_calling;
    case call::state_ringing:
    case call::state_incoming_wait_port: return text_ringing;
    // Hold is a flag beside the state and counts only while connected.
    case call::state_connected: return record.held ? text_on_hold : text_talking;
    case call::state_outgoing_failed: return text_failed;
    case call::state_replacing: return text_transferred;
    case call::state_remote_ended: return text_ended_remotely;
    case call::state_cancel_sent:
    case call::state_bye_sent:
    case call::state_free: return text_ending;
    }
    return text_ending;
}

// "Alice (102)", or the number alone when the other party gives no name.
str other_party(const call& record) {
    // The far end is the From of a call that came in and the To of one that went out.
    const from_to_spec& remote =
        record.flags.incoming ? record.invite_response().from : record.dialog_request().to;
    remote.parse();
    const str number =
        record.pd.state() == call::state_dialing ? record.pd.dial_digits : record.get_remote_number();
    // Without the comparison a name equal to the number would read "102 (102)".
    if (remote.display_name.empty() || remote.display_name == number) return number;
    if (number.empty()) return remote.display_name;
    return remote.display_name + " (" + number + ")";
}

} // namespace

str registration_in_words(const registration& entry) {
    const int code = entry.status_text.value();
    // -1 means that no timer runs, which keeps 0 usable as a real remaining time.
    const int retry_s = entry.renewal_timer.active() ? entry.renewal_timer.seconds() : -1;
    if (entry.is_registered()) {
        if (retry_s < 0) return lang_get(text_registered);
        return lang_get(text_registered) + ", " + lang_get(text_renews_in) + " " + span_in_words(retry_s);
    }
    // Tested before the refusals, because 408 is also above 300 and would otherwise show as
    // refused.
    if (code == timeout_code) return lang_get(text_no_answer);
    if (code >= final_answer_code) return lang_get(text_refused) + " (" + str(code) + ")";
    if (retry_s < 0) return lang_get(text_not_registered);
    return lang_get(text_not_registered) + ", " + lang_get(text_tries_again_in) + " " +
           span_in_words(retry_s);
}

str call_in_words(const call& record) {
    if (record.pd.state() == call::state_free) return str::null;
    str words;
    // Slots count from 0, while people see handsets numbered from 1.
    if (is_handset_slot(record.handset))
        words = lang_get(text_handset) + " " + str(record.handset + 1) + ": ";
    const str party = other_party(record);
    if (!party.empty()) words += party + ", ";
    words += lang_get(state_text(record));
    return words + ", " + duration_in_words(rtimestamp::now().diff_s(record.pd.started));
}
