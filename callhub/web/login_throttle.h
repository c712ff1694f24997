// Failed web logins, by the address they came from. The first few cost nothing, so that a mistyped password
// goes unnoticed; after them each failure makes the address wait longer before its next attempt is even
// looked at, twice as long each time, up to a minute. A login that succeeds forgets the address.
//
// Nothing waits in the main loop: an attempt that comes too early is refused at once, unchecked. The table
// is fixed: when it is full, a new address takes the place of the one whose last failure is oldest. A
// refused attempt is no failure: it neither lengthens the wait nor is logged beyond debugging.
#pragma once

#include "runtime/string/str.h"

constexpr int free_login_failures = 3;
constexpr int first_login_wait_s = 1;
constexpr int max_login_wait_s = 60;
constexpr int login_failures_forgotten_s = 15 * 60; // after so long without one
constexpr int login_addresses = 32;

// Whether a login from this address (in compact form) may be checked now.
bool login_may_be_tried(const str& address);
int note_login_failure(const str& address); // the seconds that the address now waits, 0 for none
void note_login_success(const str& address);
void forget_login_failures(); // all of them
