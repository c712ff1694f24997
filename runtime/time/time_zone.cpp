/*
 * Converts UTC seconds to local time under the rule held in the zone. A rule is first turned into
 * a table with one flag per day of a year; a moment is then shifted to standard time, its day is
 * looked up, and only on the two days of change does the time of day decide. The table is cached
 * per year and rule, so look-ups change the object even though they only seem to read. Applying a
 * preset replaces the rule and tells the registered hooks.
 */
#include "runtime/time/time_zone.h"

#include <chrono>
#include <optional>

time_zone zone;
bool number_mode = false;
void (*on_time_zone_change)() = nullptr;
void (*on_number_mode_change)() = nullptr;

namespace {

namespace calendar = std::chrono;

constexpr int seconds_per_day = 24 * 60 * 60;
constexpr int first_american_zone = 297;
constexpr int last_american_zone = 320;

calendar::sys_days new_year(int year) {
    return calendar::year(year) / 1 / 1;
}

int days_in(int year) {
    return calendar::year(year).is_leap() ? 366 : 365;
}

// Rounds towards the past, so that a moment before 1970 falls on its own day.
calendar::sys_days day_of(int64_t seconds) {
    return calendar::floor<calendar::days>(calendar::sys_seconds(calendar::seconds(seconds)));
}

int second_of_day(int64_t seconds) {
    // A plain remainder would be negative before 1970; this gives 86399 for -1. Such values occur
    // when a zone west of UTC shifts the first hours of 1970.
    return static_cast<int>((seconds % seconds_per_day + seconds_per_day) % seconds_per_day);
}

int weekday_of(calendar::sys_days day) {
    return static_cast<int>(calendar::weekday(day).c_encoding());
}

// Counts days from 0. The second Sunday of March 2024 is the 10th: 60 days precede March, so the
// result is 69. Nothing is found when the month is unset or has no such day, as with 29 February
// in a common year.
std::optional<int> find_day_of_year(int year, const dst_moment& moment) {
    std::optional<int> found;
    int occurrence = 0;
    for (int day = 0; day < days_in(year); ++day) {
        const calendar::sys_days today = new_year(year) + calendar::days(day);
        const calendar::year_month_day date(today);
        if (static_cast<int>(unsigned{date.month()}) != moment.month) continue;

        if (moment.day > 0) {
            if (static_cast<int>(unsigned{date.day()}) == moment.day) return day;
        } else if (weekday_of(today) + 1 == moment.day_of_week) {
            // Set at every matching weekday, so when the wanted occurrence never comes the last
            // one remains.
            found = day;
            if (++occurrence == moment.week_of_month) break;
        }
    }
    return found;
}

} // namespace

str time_zone::get_dst_table(int year) const {
    const int days = days_in(year);
    str table(char{standard}, days);
    if (dst_offset == 0) return table;

    const int start = find_day_of_year(year, dst_start).value_or(0);
    // Without a day to stop on, start and stop coincide and the loop below marks no day.
    const int stop = find_day_of_year(year, dst_stop).value_or(start);
    // South of the equator this runs through the turn of the year.
    for (int day = start; day != stop; day = (day + 1) % days) table.set_character(day, daylight);
    // The two marks come after the loop, which has already written daylight over the first day.
    table.set_character(start, starts);
    table.set_character(stop, stops);
    return table;
}

int time_zone::get_dst_flag(int year, int day_of_year) {
    // Viewed as its base, so that only the rule is compared and stored, not the id, the
    // description or the cache itself.
    const zone_rule& rule = *this;
    // Year 0 is what clear_dst_cache leaves, and it makes the next look-up of a real year build
    // the table anew.
    if (year != cached_year_ || rule != cached_rule_) {
        day_table_ = get_dst_table(year);
        cached_year_ = year;
        cached_rule_ = rule;
    }
    return day_table_[day_of_year];
}

int time_zone::flag_of_day(int days_since_1970) {
    const calendar::sys_days day{calendar::days(days_since_1970)};
    const int year = int{calendar::year_month_day(day).year()};
    return get_dst_flag(year, static_cast<int>((day - new_year(year)).count()));
}

bool time_zone::is_daylight_time(int64_t standard_seconds) {
    const auto today = static_cast<int>(day_of(standard_seconds).time_since_epoch().count());
    const int second = second_of_day(standard_seconds);
    // The stop time is given on the daylight clock. A stop at 3:00 with an hour of daylight saving
    // is 10800 - 3600 = 7200, or 2:00 standard time.
    const int64_t stop_second = int64_t{dst_stop.time} - dst_offset;

    // A stop at midnight of daylight time falls on the eve of its day in standard time.
    if (second >= seconds_per_day + stop_second && flag_of_day(today + 1) == stops) return false;

    switch (flag_of_day(today)) {
    case daylight: return true;
    case starts: return second >= dst_start.time;
    case stops: return second < stop_second;
    default: return false;
    }
}

local_time time_zone::get_localtime3(uint32_t utc_seconds) {
    // In 64 bits, since a negative offset may go below 0 and a positive one beyond 32 bits.
    // Daylight saving is added only after the test, which expects standard time.
    int64_t seconds = int64_t{utc_seconds} + gmt_offset;
    if (is_daylight_time(seconds)) seconds += dst_offset;

    const calendar::year_month_day date(day_of(seconds));
    const int second = second_of_day(seconds);
    return {.offset = static_cast<int>(seconds - utc_seconds),
            .year = int{date.year()},
            .month = static_cast<int>(unsigned{date.month()}),
            .day = static_cast<int>(unsigned{date.day()}),
            .weekday = weekday_of(date),
            .hour = second / 3600,
            .minute = second / 60 % 60,
            .second = second % 60};
}

// The weekday stands between year and month. All outputs are plain ints, so a wrong order at the
// call would still compile.
void time_zone::get_localtime3(uint32_t utc_seconds, int& offset, int& year, int& weekday, int& month,
                               int& day, int& hour, int& minute, int& second) {
    const local_time t = get_localtime3(utc_seconds);
    offset = t.offset;
    year = t.year;
    weekday = t.weekday;
    month = t.month;
    day = t.day;
    hour = t.hour;
    minute = t.minute;
    second = t.second;
}

str time_zone::get_localtime2(uint32_t utc_seconds, int& offset) {
    const local_time t = get_localtime3(utc_seconds);
    offset = t.offset;
    return str::sprintf("%d %02d %02d %02d:%02d:%02d %d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                        t.weekday + 1);
}

str time_zone::get_localtime(uint32_t utc_seconds) {
    int offset = 0;
    return get_localtime2(utc_seconds, offset);
}

void set_timezone() {
    for (const zone_preset& preset : zone_descriptions) {
        if (preset.id != zone.zone_id) continue;
        // Assigns the base part only: the id and the cached table stay, and the next look-up
        // notices the changed rule. An id without a preset leaves the rule as it was entered.
        static_cast<zone_rule&>(zone) = preset.rule;
        zone.zone_desc = preset.description;
    }
    set_number_mode(zone.zone_id >= first_american_zone && zone.zone_id <= last_american_zone);
    if (on_time_zone_change) on_time_zone_change();
}

void set_number_mode(bool mode) {
    // Setting the mode that is already valid calls no hook.
    if (mode != number_mode && on_number_mode_change) on_number_mode_change();
    number_mode = mode;
}
