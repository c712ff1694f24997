// The log of callhub: the last hundred messages, for the web interface.
#pragma once

#include "runtime/log/log.h"

extern int log_level[log_category_count]; // a message passes when its level is at most this
extern bool run_daemon;                   // while false, each message also goes to standard error

int log_len();
void log_clear();
str get_log_html(int index); // table rows for one message; 0 is the oldest
