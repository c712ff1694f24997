// The start script, which the board runs at boot: it sets the MAC address, loads the voice driver and starts
// both programs (and a telnet daemon when that is enabled). callhub writes it itself, so that it follows the
// settings; the programs never run it. It also holds the factory reset.
#pragma once

#include "runtime/string/str.h"

constexpr int start_script_version = 1;

str start_script_path();
str start_script_text();

// Writes the script, but only on the maker's hardware: `mac_addr` must carry the maker's prefix.
void write_rc_velk();

// At start: writes the script when there is none, or it has no positive version.
void check_rc_velk();

str get_mac_with_dots(); // 00:11:22:33:44:aa, in the case that mac_addr has

// Empties the address books, deletes the settings file and turns telnet off; the caller restarts the base
// station.
void reset_to_default_settings();
// Empties the address book of every identity, with the files of its entries; set by the start-up.
extern void (*clear_address_books)();

bool use_static_ip(); // the setting dhcp is exactly "false"
