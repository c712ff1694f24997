// Menu writes: a handset changes one item of its menu. The value is stored in the settings of the base or
// of the handset's identity, saved, and acknowledged on the link channel it came on: items of the identity
// with one byte, (handset << 4) | status (0 stored, 1 refused: the handset has no identity), the others with
// 0 and the item code. Texts are stored as the handset sent them, in its own character set.
//
//  request: | handset 1-9 | item | value, laid out per item |
#pragma once

#include "runtime/string/str.h"

void handle_menu_write(int channel, const str& data);
