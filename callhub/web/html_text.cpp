/*
 * Escapes text for attribute values and writes the date for page replies.
 */
#include "callhub/web/http_request.h"
#include "runtime/time/time_zone.h"

namespace {

constexpr const char* weekdays[] = {"Sun, ", "Mon, ", "Tue, ", "Wed, ", "Thu, ", "Fri, ", "Sat, "};
constexpr const char* months[] = {" Jan ", " Feb ", " Mar ", " Apr ", " May ", " Jun ",
                                  " Jul ", " Aug ", " Sep ", " Oct ", " Nov ", " Dec "};

bool is_field_special(uint8_t byte) {
    return byte == '"' || byte == '&' || byte == '\'' || byte == '<' || byte == '>';
}

} // namespace

str get_field_text(const str& text) {
    str escaped;
    for (uint8_t byte : text.bytes()) {
        // '&' becomes "&#38;"; bytes outside the five pass unchanged, so multi-byte characters
        // stay whole.
        if (is_field_special(byte))
            escaped += str::sprintf("&#%d;", int(byte));
        else
            escaped += byte;
    }
    return escaped;
}

// Caches see a date that changes once a day, which is all that the pages' validators need.
str http_date() {
    const local_time now = zone.get_localtime3(atimestamp::now().get_seconds());
    // The table starts with Sunday, so weekday 0 is Sunday; adding 11 turns month 1 into index 0
    // and month 12 into index 11.
    return str::sprintf("%s%02d%s%d 00:00:00 GMT", weekdays[now.weekday % 7], now.day,
                        months[(now.month + 11) % 12], now.year);
}
