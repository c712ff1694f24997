// What all unit tests share.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/containers/slist.h"
#include "runtime/net/address.h"
#include "runtime/string/str.h"

void PrintTo(const str& text, std::ostream* out);
void PrintTo(const ip_port& endpoint, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const str& text);

std::string to_string(const str& text);
std::vector<std::string> to_strings(const slist<str>& items);

// Bytes from hex digits, which blanks may group.
str from_hex(std::string_view digits);

// What a shell command prints. The test fails when the command does.
std::string output_of(const std::string& command);

// While one exists, time stands still but for advance(), which fires each timer at its deadline.
class test_clock {
public:
    test_clock();
    ~test_clock();

    void advance_ms(int64_t ms);
    void advance_s(int64_t seconds) { advance_ms(seconds * 1000); }

private:
    int64_t (*real_clock_)();
};
