// Local time by the configured zone: a standard offset and an optional daylight-saving rule. The fields of
// `zone` are settings and may be written at any moment; the day table that caches the rule for one year is
// rebuilt when the rule or the year changes.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/string/str.h"

// When in the year daylight time starts or stops.
struct dst_moment {
    int month = 0;
    int day = 0;           // of the month; 0 or less leaves the choice to the next two fields
    int day_of_week = 0;   // 1 is Sunday
    int week_of_month = 0; // which of those weekdays; one that the month doesn't have means the last
    int time = 0;          // seconds after midnight, on the clock that is valid until then

    bool operator==(const dst_moment&) const = default;
};

// The settings "dst_start_month" to "dst_stop_time" are bound to the fields of dst_start and dst_stop.
struct zone_rule {
    int gmt_offset = 0; // seconds east of UTC
    int dst_offset = 0; // seconds added in daylight time; 0 when there is none
    dst_moment dst_start;
    dst_moment dst_stop;

    bool operator==(const zone_rule&) const = default;
};

struct zone_preset {
    int id; // also the number of the language text that names the zone
    const char* description;
    zone_rule rule;
};

struct local_time {
    int offset; // seconds added to UTC
    int year, month, day;
    int weekday; // 0 is Sunday
    int hour, minute, second;
};

class time_zone : public zone_rule {
public:
    enum day_flag : char { no_day = 0, standard = '0', daylight = '1', starts = '2', stops = '3' };

    // One day_flag for each day of the year: starts and stops on the days the rule names, daylight between
    // them (through the turn of the year south of the equator), standard elsewhere.
    str get_dst_table(int year) const;
    int get_dst_flag(int year, int day_of_year); // from the cached table; no_day outside the year

    // The local time of a moment, and in `offset` the seconds added to UTC, daylight saving included.
    local_time get_localtime3(uint32_t utc_seconds);
    void get_localtime3(uint32_t utc_seconds, int& offset, int& year, int& weekday, int& month, int& day,
                        int& hour, int& minute, int& second);
    str get_localtime2(uint32_t utc_seconds, int& offset); // "2024 03 15 14:05:09 6", Sunday being 1
    str get_localtime(uint32_t utc_seconds);

    void clear_dst_cache() { cached_year_ = 0; } // as after a reset of the time

    int zone_id = 0; // a preset; any other number stands for a rule entered by hand
    str zone_desc;

private:
    int flag_of_day(int days_since_1970);
    bool is_daylight_time(int64_t standard_seconds);

    int cached_year_ = 0;
    zone_rule cached_rule_;
    str day_table_;
};

extern const std::array<zone_preset, 117> zone_descriptions;
extern time_zone zone;
extern bool number_mode; // the handsets' number format, which the American presets turn on

// Set by callhub, so that the handsets hear of a change: of the zone (through the DECT module) and of the
// number mode (each registered handset's settings).
extern void (*on_time_zone_change)();
extern void (*on_number_mode_change)();

void set_timezone(); // applies the preset that zone.zone_id names
void set_number_mode(bool mode);
