/*
 * Lets test failures print the program's own types, and gives tests a clock they move by hand.
 * test_clock swaps rtimestamp::clock for a function that reads test_time and puts the old one back
 * at its end. test_time belongs to the whole program, so a later test_clock goes on from where the
 * last one stopped.
 */
#include "tests/unit/support/support.h"

#include <cstdio>

#include "runtime/loop/timeout.h"
#include "runtime/text/encoding.h"

namespace {

int64_t test_time = rtimestamp::s2ticks(1'700'000'000);

} // namespace

void PrintTo(const str& text, std::ostream* out) {
    *out << testing::PrintToString(to_string(text));
}

void PrintTo(const ip_port& endpoint, std::ostream* out) {
    *out << utils::readable_ip(endpoint);
}

std::ostream& operator<<(std::ostream& out, const str& text) {
    return out << text.view();
}

std::string to_string(const str& text) {
    return std::string(text.view());
}

std::vector<std::string> to_strings(const slist<str>& items) {
    std::vector<std::string> strings;
    for (const str& item : items) strings.push_back(to_string(item));
    return strings;
}

str from_hex(std::string_view digits) {
    const str compact = str(digits).replace(" ", "").replace("\n", "");
    str bytes = utils::hex2bin(compact);
    // Two digits make a byte, so an odd count such as 3 cannot pass.
    EXPECT_EQ(2 * bytes.length(), compact.length()) << "not hex: " << digits;
    return bytes;
}

std::string output_of(const std::string& command) {
    std::string output;
    FILE* const pipe = popen(command.c_str(), "r");
    for (int c = 0; (c = std::fgetc(pipe)) != EOF;) output += static_cast<char>(c);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

test_clock::test_clock() : real_clock_(std::exchange(rtimestamp::clock, [] { return test_time; })) {}

test_clock::~test_clock() {
    rtimestamp::clock = real_clock_;
}

void test_clock::advance_ms(int64_t ms) {
    timeout_queue& timers = timeout_queue::global_queue;
    // The delay is read anew after each timer: with deadlines at 30 and 50, advance_ms(100) steps
    // 30, 20, then the last 50.
    for (int delay = timers.delay(); delay >= 0 && delay <= ms; delay = timers.delay()) {
        test_time += rtimestamp::ms2ticks(delay);
        ms -= delay;
        timers.next_if_due();
    }
    test_time += rtimestamp::ms2ticks(ms);
}
