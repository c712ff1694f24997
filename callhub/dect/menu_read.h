// Menu reads: a handset asks for one item of its menu and gets its value in one answer on the link channel
// it asked on. A few items are commands: clearing a call list, deleting phone-book entries, factory reset
// and restart.
//
//  request: | handset 1-9 | item | parameters: a selector, or a 16-bit entry number (1 = first) |
//  answer:  | handset << 4 | item | value bytes |
#pragma once

#include "runtime/string/str.h"

void handle_menu_read(int channel, const str& data);

// The 1-based position in the identity's phone book of the first entry whose name begins with the text,
// without regard to case; -1 when none matches or there is no such identity.
int handle_phone_book_seach(int identity, const str& text);

// Tells the identity's handset, on the channel its phone book was opened on, how many entries its directory
// search found.
void ldap_phone_book(int identity);
