// The link to the radio module: every frame leaves through `cmd_tunnel`, as one CMD_TUNNEL command that
// voxpipe writes to the module's serial line, and every byte from the line comes back to `process_dect`,
// which reassembles frames across commands and hands each to its handler (the dispatch is dispatch.cpp).
// The trace shows each frame in hex at level 8, or 9 for the periodic ones, with secrets left out.
#pragma once

#include "runtime/string/str.h"

void cmd_tunnel(int channel, int type, const str& data);
void process_dect(const str& bytes);

// Handlers of the link itself, called from the dispatch.
void dect_answer_ping(int channel, const str& data);
void dect_key_test(int channel, const str& data);

// The answers of menu writes.
void dect_ack_menu_write(int channel, int handset_index, int status);
void dect_store_menu_text(str& setting, int channel, const str& data, int handset_index);

str interpret_as_cstr(const str& bytes); // the bytes before the first zero byte
