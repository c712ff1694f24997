/*
 * Checks how a time zone turns UTC seconds into local time: a rule names the days of the change, a
 * table holds one flag for each day of the year, and the flag of the day decides which offset is
 * added. In that table '0' is a standard day, '1' a daylight day, '2' the day of the start and '3'
 * the day of the stop. Presets pass through the shared global zone, whose number must be set
 * before set_timezone() fills in the other fields. A parameterised test compares the results with
 * the system's own zone data.
 */
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "runtime/time/time_zone.h"
#include "tests/unit/support/support.h"

namespace {

constexpr uint32_t hour_s = 3600;
constexpr uint32_t day_s = 24 * hour_s;

// Seconds since 1970 of a UTC date and time.
uint32_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm() reads the fields as UTC whatever TZ holds, so the comparison with zoneinfo can
    // change TZ without moving its instants. The unsigned 32-bit result reaches up to 7 February
    // 2106.
    return static_cast<uint32_t>(timegm(&fields));
}

// Starts from a default zone so that no field set by an earlier test stays behind. The caller gets
// a copy, but the global zone keeps the preset as well.
time_zone preset(int id) {
    zone = time_zone();
    zone.zone_id = id;
    set_timezone();
    return zone;
}

// The day table as runs of one flag: "0:90 2:1 1:209 3:1 0:65".
std::string runs_of(const str& table) {
    std::string runs;
    const std::string_view flags = table.view();
    for (size_t at = 0; at < flags.size();) {
        // For the last run find_first_not_of() gives npos; std::min turns that into the table's
        // length, which also ends the loop.
        const size_t end = std::min(flags.find_first_not_of(flags[at], at), flags.size());
        runs += (runs.empty() ? "" : " ") + std::string(1, flags[at]) + ":" + std::to_string(end - at);
        at = end;
    }
    return runs;
}

// The runs add up to the 366 days of a leap year, 90 + 1 + 209 + 1 + 65. Days count from 0, so 31
// March is 31 + 29 + 30 = 90.
TEST(time_zone, marks_the_days_of_a_northern_rule) {
    time_zone uk = preset(329);
    // Daylight time from 31 March (day 90) to 27 October (day 300) 2024.
    EXPECT_EQ(runs_of(uk.get_dst_table(2024)), "0:90 2:1 1:209 3:1 0:65");
    EXPECT_EQ(uk.get_dst_flag(2024, 90), '2');
    // A day outside the year gives the number 0, not the character '0' of a standard day. Day 365
    // exists in 2024 but not in 2023, whose last day is 364.
    EXPECT_EQ(uk.get_dst_flag(2024, -1), 0);
    EXPECT_EQ(uk.get_dst_flag(2024, 366), 0);
    EXPECT_EQ(uk.get_dst_flag(2023, 365), 0);
    EXPECT_EQ(uk.get_dst_flag(2023, 364), '0');

    // The number at the end of the text is the weekday, from 1 for Sunday to 7 for Saturday. One
    // second later the clock jumps from 02:00 to 03:00, and the offset includes the daylight hour.
    EXPECT_EQ(uk.get_localtime(utc(2024, 3, 31, 1, 59, 59)), "2024 03 31 01:59:59 1");
    int offset = -1;
    EXPECT_EQ(uk.get_localtime2(utc(2024, 3, 31, 2), offset), "2024 03 31 03:00:00 1");
    EXPECT_EQ(offset, 3600);
}

// The stop comes before the start within one calendar year, so the table begins and ends with '1'
// and the standard days lie in the middle.
TEST(time_zone, runs_a_southern_rule_through_the_turn_of_the_year) {
    time_zone sydney = preset(404);
    // Daylight time until 7 April (day 97) and again from 6 October (day 279) 2024.
    EXPECT_EQ(runs_of(sydney.get_dst_table(2024)), "1:97 3:1 0:181 2:1 1:86");
    EXPECT_EQ(sydney.get_localtime3(utc(2024, 1, 1, 12)).offset, 39600);

    int offset, year, weekday, month, day, hour, minute, second;
    // The standard offset of ten hours gives 23:30 on 31 December; the daylight hour on top must
    // carry into the day, the month and the year, and move the weekday along.
    sydney.get_localtime3(utc(2024, 12, 31, 13, 30), offset, year, weekday, month, day, hour, minute, second);
    EXPECT_EQ(std::tuple(year, month, day, hour, minute, second), std::tuple(2025, 1, 1, 0, 30, 0));
    // This weekday counts from 0 for Sunday, unlike the one in the text of get_localtime(), which
    // would be 4 here.
    EXPECT_EQ(weekday, 3); // a Wednesday
    EXPECT_EQ(offset, 39600);
}

TEST(time_zone, picks_the_day_that_a_rule_names) {
    struct rule_case {
        dst_moment start;
        int expected_start_day; // of 2024, from 0
    };
    // A day of 0 makes the rule go by weekday, with 1 for Sunday, and week_of_month picks which
    // one. A day other than 0 is a plain date.
    const auto sunday_of_march = [](int week) {
        return dst_moment{.month = 3, .day = 0, .day_of_week = 1, .week_of_month = week, .time = 0};
    };
    // 1 March is day 60 in 2024, so the first Sunday, the 3rd, is day 62 and the fourth, the 24th,
    // is day 83. Weeks 5, 8 and 0 all end up on the last Sunday, day 90.
    for (const auto& [start, expected] : {
             // The Sundays of March 2024 are the 3rd, 10th, 17th, 24th and 31st.
             rule_case{sunday_of_march(1), 62},
             {sunday_of_march(4), 83},
             {sunday_of_march(5), 90},
             {sunday_of_march(8), 90},
             {sunday_of_march(0), 90},
             {{.month = 3, .day = 15}, 74},
             {{.month = 4, .day = 31}, 0}, // no such day: 1 January
             {{.month = 13, .day = 0, .day_of_week = 1, .week_of_month = 1}, 0},
         }) {
        time_zone rule;
        rule.dst_offset = 3600;
        rule.dst_start = start;
        rule.dst_stop = {.month = 11, .day = 1};
        // The position of the '2' is the start day itself, because the table has one character per
        // day.
        EXPECT_EQ(rule.get_dst_table(2024).find('2'), expected) << start.month << " " << start.week_of_month;
    }

    time_zone stop_missing;
    stop_missing.dst_offset = 3600;
    stop_missing.dst_start = {.month = 6, .day = 1};
    // February has no 30th day. The table for 2023 then has no daylight days, and its one '3'
    // stands on 1 June, day 31 + 28 + 31 + 30 + 31 = 151.
    stop_missing.dst_stop = {.month = 2, .day = 30};
    EXPECT_EQ(runs_of(stop_missing.get_dst_table(2023)), "0:151 3:1 0:213");
}

TEST(time_zone, without_daylight_saving_adds_the_standard_offset_alone) {
    time_zone honolulu = preset(297);
    EXPECT_EQ(runs_of(honolulu.get_dst_table(2024)), "0:366");
    // Ten hours behind UTC, midnight on 1 July is still 14:00 on 30 June, a Sunday.
    EXPECT_EQ(honolulu.get_localtime(utc(2024, 7, 1)), "2024 06 30 14:00:00 1");

    int offset = -1;
    // A default zone has offset 0 and no daylight rule, so it shows plain UTC.
    EXPECT_EQ(time_zone().get_localtime2(0, offset), "1970 01 01 00:00:00 5");
    EXPECT_EQ(offset, 0);
}

TEST(time_zone, follows_the_gregorian_calendar) {
    const time_zone utc_zone;
    time_zone z = utc_zone;
    EXPECT_EQ(z.get_localtime(utc(2000, 2, 29, 12)), "2000 02 29 12:00:00 3");
    EXPECT_EQ(z.get_localtime(utc(2000, 12, 31, 23, 59, 59)), "2000 12 31 23:59:59 1");
    // 2100 is divisible by 100 but not by 400 and has no 29 February, while 2000 has one. The
    // second after 28 February 2100 is therefore 1 March.
    EXPECT_EQ(z.get_localtime(utc(2100, 2, 28, 23, 59, 59) + 1), "2100 03 01 00:00:00 2");
    EXPECT_EQ(z.get_localtime(UINT32_MAX), "2106 02 07 06:28:15 1");
    EXPECT_EQ(z.get_dst_table(2100).length(), 365);
    EXPECT_EQ(z.get_dst_table(2000).length(), 366);
}

TEST(time_zone, ends_daylight_time_on_time_when_it_stops_at_midnight) {
    time_zone beirut = preset(371); // last Sunday of October at 00:00 daylight time: 21:00 UTC on Saturday
    // The table flags Sunday as the stop day, yet the clock goes back to 23:00 on Saturday. That
    // hour runs twice: first at three hours ahead of UTC, then at two.
    EXPECT_EQ(beirut.get_localtime(utc(2024, 10, 26, 20, 59, 59)), "2024 10 26 23:59:59 7");
    EXPECT_EQ(beirut.get_localtime(utc(2024, 10, 26, 21)), "2024 10 26 23:00:00 7");
    EXPECT_EQ(beirut.get_localtime(utc(2024, 10, 27, 12)), "2024 10 27 14:00:00 1");
}

// The instant, and so the year, stays the same throughout. A table kept by year alone would go on
// giving the British hour after the rule has changed.
TEST(time_zone, rebuilds_its_day_table_when_the_rule_changes) {
    preset(329);
    const uint32_t july = utc(2024, 7, 1, 12);
    EXPECT_EQ(zone.get_localtime(july), "2024 07 01 13:00:00 2");
    zone.zone_id = 297;
    set_timezone();
    EXPECT_EQ(zone.get_localtime(july), "2024 07 01 02:00:00 2");

    zone.dst_offset = 3600; // a field changed by hand, as a setting is
    zone.dst_start = {.month = 1, .day = 1};
    zone.dst_stop = {.month = 12, .day = 31};
    // The changed fields must be noticed without a call to clear_dst_cache(); clearing afterwards
    // may not alter the result.
    EXPECT_EQ(zone.get_localtime(july), "2024 07 01 03:00:00 2");
    zone.clear_dst_cache();
    EXPECT_EQ(zone.get_localtime(july), "2024 07 01 03:00:00 2");
}

// Our presets against the system's zoneinfo, for every hour of several years and the second before it.
class time_zone_against_tzdata : public testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(time_zone_against_tzdata, agrees_for_every_hour) {
    const auto [id, name] = GetParam();
    // The leading colon makes the C library take the name as a zoneinfo file. tzset() has to
    // follow, since localtime_r() need not look at TZ again by itself.
    ASSERT_EQ(setenv("TZ", (std::string(":") + name).c_str(), 1), 0);
    tzset();
    time_zone ours = preset(id);
    int differences = 0;
    // The limit on differences keeps a wrong rule from flooding the output with failures for half
    // a year of hours.
    for (uint32_t t = utc(2019, 1, 1); t < utc(2027, 1, 1) && differences < 5; t += hour_s) {
        if (std::string_view(name) == "Asia/Beirut" && t >= utc(2023, 1, 1) && t < utc(2024, 1, 1))
            continue; // the year in which Lebanon put its change off and back
        // The pair straddles the full hour, so a change that comes one second early or late shows
        // up.
        for (const uint32_t instant : {t - 1, t}) {
            const time_t system_instant = instant;
            std::tm theirs{};
            ASSERT_TRUE(localtime_r(&system_instant, &theirs));
            const local_time mine = ours.get_localtime3(instant);
            const auto expected =
                std::tuple(theirs.tm_year + 1900, theirs.tm_mon + 1, theirs.tm_mday, theirs.tm_hour,
                           theirs.tm_min, theirs.tm_sec, theirs.tm_wday, theirs.tm_gmtoff);
            const auto actual = std::tuple(mine.year, mine.month, mine.day, mine.hour, mine.minute,
                                           mine.second, mine.weekday, static_cast<long>(mine.offset));
            if (actual != expected) {
                ++differences;
                ADD_FAILURE() << name << " at " << instant << ": " << to_string(ours.get_localtime(instant))
                              << ", offset " << mine.offset << "; zoneinfo gives " << theirs.tm_gmtoff;
            }
        }
    }
    // Keeps the zone from leaking into tests that run later in the same process.
    unsetenv("TZ");
}

// The suffix is the preset's number because a test name may not contain the slash of a zone name.
INSTANTIATE_TEST_SUITE_P(presets, time_zone_against_tzdata,
                         testing::Values(std::pair{297, "Pacific/Honolulu"},
                                         std::pair{300, "America/Los_Angeles"},
                                         std::pair{312, "America/New_York"}, std::pair{334, "Europe/Berlin"},
                                         std::pair{360, "Europe/Helsinki"}, std::pair{371, "Asia/Beirut"},
                                         std::pair{404, "Australia/Sydney"},
                                         std::pair{410, "Pacific/Auckland"}),
                         [](const auto& info) { return std::to_string(info.param.first); });

TEST(set_timezone, copies_a_preset_and_tells_the_handsets) {
    // The counters are static so that the lambdas can reach them without a capture. They outlive
    // the test, hence the reset on the next line.
    static int zone_changes, mode_changes;
    zone_changes = mode_changes = 0;
    on_time_zone_change = [] { ++zone_changes; };
    on_number_mode_change = [] { ++mode_changes; };

    zone = time_zone();
    number_mode = false;
    zone.zone_id = 312;
    set_timezone();
    EXPECT_EQ(zone.zone_desc, "GMT -5");
    EXPECT_EQ(zone.gmt_offset, -18000);
    EXPECT_EQ(zone.dst_stop,
              (dst_moment{.month = 11, .day = 0, .day_of_week = 1, .week_of_month = 1, .time = 7200}));
    // An American zone turns the number mode on. Its hook runs when the mode really changes, while
    // the zone hook runs on each call, as the counts further down show.
    EXPECT_TRUE(number_mode);
    EXPECT_EQ(std::pair(zone_changes, mode_changes), std::pair(1, 1));

    zone.zone_id = 320; // the last of the American zones keeps the number mode
    set_timezone();
    EXPECT_TRUE(number_mode);
    EXPECT_EQ(std::pair(zone_changes, mode_changes), std::pair(2, 1));

    zone.zone_id = 0; // entered by hand: the fields stay
    set_timezone();
    // With number 0 no preset is copied, so the description of zone 320 remains, but the number
    // mode is still worked out again and goes off.
    EXPECT_EQ(zone.zone_desc, "GMT -4");
    EXPECT_FALSE(number_mode);
    EXPECT_EQ(std::pair(zone_changes, mode_changes), std::pair(3, 2));

    // Both hooks are global; left in place, they would go on counting for later tests that call
    // set_timezone().
    on_time_zone_change = on_number_mode_change = nullptr;
}

// Rows run from 297 to 413 without a gap, so a row can be found at index id - 297. Presets without
// daylight time keep default moments, and the others change on a Sunday chosen by week.
TEST(zone_descriptions, number_the_presets_without_gaps) {
    int id = 297;
    for (const zone_preset& row : zone_descriptions) {
        EXPECT_EQ(row.id, id++);
        const zone_rule& rule = row.rule;
        if (rule.dst_offset == 0) {
            EXPECT_EQ(rule.dst_start, dst_moment()) << row.id;
            EXPECT_EQ(rule.dst_stop, dst_moment()) << row.id;
        } else {
            EXPECT_EQ(std::tuple(rule.dst_start.day, rule.dst_start.day_of_week, rule.dst_stop.day,
                                 rule.dst_stop.day_of_week),
                      std::tuple(0, 1, 0, 1))
                << row.id;
        }
    }
    EXPECT_EQ(id, 414);
}

TEST(zone_descriptions, hold_the_rules_that_settings_files_rely_on) {
    std::vector<int> half_hour, across_new_year;
    for (const zone_preset& row : zone_descriptions) {
        if (row.rule.dst_offset == 1800) half_hour.push_back(row.id);
        time_zone z;
        // Assigns the rule part alone; the other fields of z keep their defaults.
        static_cast<zone_rule&>(z) = row.rule;
        // A '1' on 1 January means daylight time runs through the turn of the year.
        if (z.dst_offset != 0 && z.get_dst_table(2024)[0] == '1') across_new_year.push_back(row.id);
    }
    EXPECT_THAT(half_hour, testing::ElementsAre(408));
    EXPECT_THAT(across_new_year,
                testing::ElementsAre(308, 317, 318, 320, 326, 338, 399, 402, 404, 406, 408, 410, 412));

    const zone_preset& row = zone_descriptions[323 - 297];
    EXPECT_EQ(row.description, std::string_view("GMT -3"));
    // Three hours behind UTC, with one hour of daylight time from the last Sunday of March at
    // 22:00 (79200 s) to the last Sunday of October at 23:00 (82800 s).
    EXPECT_EQ(row.rule, (zone_rule{-10800, 3600, {3, 0, 1, 8, 79200}, {10, 0, 1, 8, 82800}}));
}

} // namespace
