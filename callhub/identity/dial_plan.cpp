/*
 * Turns what the user dialled into the number to call. process_user_input tries the mailbox, then
 * the rules in dial_plan, then to_e164, which builds a + number from the country and area codes.
 * The rules arrive as one text that apply_dialplan splits; handle_localtion_profile makes such a
 * text from an OCS profile, rewriting its patterns for our engine.
 */
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/registration.h"
#include "callhub/sip/regex.h"
#include "runtime/log/log.h"
#include "runtime/text/xml_tree.h"

namespace {

constexpr int shortest_normalised = 6;

bool only_digits(const str& text) {
    for (int at = 0; at < text.length(); ++at)
        if (text[at] < '0' || text[at] > '9') return false;
    return true;
}

// North American numbering: 011 is the international prefix, 1 the trunk prefix.
str north_american(const str& text, const str& area_code) {
    const int n = text.length();
    // Must come before the test for 10 digits: 0114412345 is to give +4412345, not +10114412345.
    if (text.starts_with("011") && n >= 7) return "+" + text.substr(3);
    if (n == 11 && text[0] == '1') return "+" + text;
    if (n == 10) return "+1" + text;
    if (n == 7 && text.starts_with("555")) return "+1" + text;
    if (n == 8 && text.starts_with("1555")) return "+" + text;
    // With area code 212, 2345678 becomes +12122345678. Numbers starting with 555 have already
    // returned above, without the area code.
    if (n == 7 && area_code.length() == 3) return "+1" + area_code + text;
    return text;
}

// 00 the international prefix, 0 the trunk prefix, as in most of the world.
str international(const str& text, const str& country_code, const str& area_code) {
    if (!country_code.is_number()) return text;
    // 00 has to be tested before 0, which it also starts with. For country 49 and area 030, both
    // 0301234567 and 1234567 end as +49301234567.
    if (text.starts_with("00")) return "+" + text.substr(2);
    if (text.starts_with("0")) return "+" + country_code + text.substr(1);
    if (area_code.empty()) return text;
    return "+" + country_code + (area_code.starts_with("0") ? area_code.substr(1) : area_code) + text;
}

str to_e164(const str& text, const str& country_code, const str& area_code) {
    // Short numbers such as extensions stay as dialled, and so does text with other characters,
    // including a number that already starts with +.
    if (text.length() < shortest_normalised || !only_digits(text) || country_code.empty()) return text;
    if (country_code == "1") return north_american(text, area_code);
    return international(text, country_code, area_code);
}

// The server writes .NET expressions; our engine knows classes but not their escapes.
str convert_pattern(const str& pattern) {
    str converted;
    for (int at = 0; at < pattern.length(); ++at) {
        const char c = static_cast<char>(pattern[at]);
        // Rules are stored separated by blanks, so a blank left in a pattern would cut its rule in
        // two.
        if (c == ' ') continue;
        if (c != '\\' || at + 1 >= pattern.length()) {
            converted += static_cast<unsigned char>(c);
            continue;
        }
        const char escaped = static_cast<char>(pattern[++at]);
        switch (escaped) {
        case 'd': converted += "[0-9]"; break;
        case 'D': converted += "[^0-9]"; break;
        case 'w': converted += "[a-zA-Z_0-9]"; break;
        case 'W': converted += "[^a-zA-Z_0-9]"; break;
        case 'S': converted += "."; break;
        case 's': break;
        default: converted += '\\'; converted += static_cast<unsigned char>(escaped);
        }
    }
    return converted;
}

// Rewrites group references from $1 to \1, so +49$1 becomes +49\1. A $ without a digit after it
// stays.
str convert_translation(const str& translation) {
    str converted;
    for (int at = 0; at < translation.length(); ++at) {
        const uint8_t c = translation[at];
        const uint8_t next = translation[at + 1];
        converted += c == '$' && next >= '0' && next <= '9' ? static_cast<unsigned char>('\\') : c;
    }
    return converted;
}

} // namespace

str registration::process_user_input(const str& dialled, bool use_dial_plan) {
    // When neither the message account nor the mailbox setting gives a number, the mailbox code
    // goes on through the rules like any other input.
    if (dialled == c_mailbox) {
        sip_uri account(mwi_subscriptions[identity].message_account);
        account.parse();
        if (!account.user.empty()) return account.user;
        if (!user_mailbox[identity].empty()) return user_mailbox[identity];
    }
    if (!dial_plan.empty()) {
        str rewritten = dialled;
        // With use_dial_plan false, a rewritten number is dropped and the dialled one goes to
        // to_e164.
        if (apply_dialplan_to_dialed(rewritten) && use_dial_plan) return rewritten;
    }
    return to_e164(dialled, user_country_code[identity], user_area_code[identity]);
}

// The first rule with a non-empty result wins, so the order of rules matters. Without one, `text`
// is left untouched.
bool registration::apply_dialplan_to_dialed(str& text) const {
    for (const str& rule : dial_plan) {
        const str result = eval_naptr_enum(text, rule);
        if (result.empty()) continue;
        text = result;
        return true;
    }
    return false;
}

// Replaces the whole plan, so an empty text removes it. The first empty field ends the list, and
// rules beyond max_dial_plan_rules are ignored.
void registration::apply_dialplan(const str& rules) {
    dial_plan.clear();
    for (int i = 0; i < max_dial_plan_rules; ++i) {
        const str rule = rules.get_field(i, ' ');
        if (rule.empty()) break;
        log_line(LOG_SIP_OTHER, 9, "Dialplan expression: %s", rule);
        dial_plan.push_back(rule);
    }
}

str handle_localtion_profile(const xml_tree& profile) {
    log_line(LOG_SIP_OTHER, 9, "Received OCS Location Profile");
    str rules;
    str body = profile.get_body();
    while (!body.empty()) {
        const xml_tree child(xml_tree::get_segment(body));
        if (!child.get_name().icmp("Rule")) continue;
        str pattern, translation;
        child.get_subelements("Pattern", pattern);
        child.get_subelements("Translation", translation);
        // The blank at the end is the separator that apply_dialplan splits at.
        rules += str::sprintf("!%s!%s ", convert_pattern(pattern), convert_translation(translation));
    }
    return rules;
}
