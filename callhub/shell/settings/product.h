// What the base says of itself: to provisioning servers, which key on the software version, to the switch
// in its LLDP inventory, to the handsets and in the web pages' cache tags.
#pragma once

#include "runtime/string/str.h"

constexpr str software_version = "9.1.70";
constexpr str vendor_word = "velk";
constexpr str model_word = "z7";
constexpr str manufacturer_name = "VelkTech";
