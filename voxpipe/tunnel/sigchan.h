// The serial line to the DECT radio module, passed through unchanged: what the module sends goes to callhub
// as CMD_TUNNEL, and what callhub sends is written to the line. The tunnel knows nothing of the module's
// frames, so it loses no byte of them: what the line does not take at once waits, up to a bound.
#pragma once

#include "runtime/loop/descriptor.h"
#include "runtime/string/str.h"

extern descriptor sigchan_fd; // not open while there is no line

constexpr int sigchan_read_bytes = 1024;
constexpr int sigchan_queue_limit = 64 * 1024;

void sigchan_open(const str& path); // nothing for an empty path
void sigchan_close();
void sigchan_process(); // when the line is readable
void sigchan_send(const str& bytes);
bool sigchan_output_pending();
void sigchan_write_pending(); // when the line is writable
