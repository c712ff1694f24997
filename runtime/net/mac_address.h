// The MAC address, which is the identity of the device.
#pragma once

#include "runtime/string/str.h"

constexpr str maker_oui = "02564B";

// Outside the maker's range, so that it is never taken for an address that the factory assigned.
constexpr str fallback_mac_addr = "02564C000001";

extern str mac_addr; // twelve upper-case hex digits, set at start

namespace utils {

// From the factory's file. Anything but twelve hex digits there gives the fallback: the text ends up in the
// start script.
str get_mac_addr();

// The device's MAC address as the six bytes that frames carry.
str mac_bytes();

} // namespace utils
