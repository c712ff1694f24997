// Random values, fit for keys, session ids and nonces: they come from the kernel's generator, in both
// programs. Seeding mixes more into them but never makes them repeatable, and unseeded ones are as good.
#pragma once

#include "runtime/string/str.h"

namespace utils {

// Adds to a pool that is mixed into all later values and kept across restarts, since a board that has just
// started has little entropy of its own. It also reseeds the system library's rand() from these values, so
// that code calling that directly does not draw the same sequence on every start; it is no source of keys.
void seed(const str& bytes);

int rand();                      // 31 bits
str generate_randpat(int count); // of 0-9 and a-z
str generate_randstr(int count); // of any bytes

} // namespace utils
