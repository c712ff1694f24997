// The log of callhub: the last hundred messages, for the web interface, and a copy of each on standard error
// while callhub runs in the foreground. Every category starts at default_log_level; "--log" and the settings
// change that.
#pragma once

#include "runtime/log/log.h"

constexpr int default_log_level = 5;

extern int log_level[log_category_count]; // a message passes when its level is at most this
extern bool run_daemon;                   // while false, each message also goes to standard error
extern const str log_category_names[log_category_count]; // as the log page shows them: "SIP-Reg"

int log_len();
void log_clear();
str get_log_html(int index); // table rows for one message; 0 is the oldest
