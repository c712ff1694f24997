// The words of the setting `user_pbxtype`, which tune an identity to the quirks of its server. Any other
// value behaves as "default".
#pragma once

#include "runtime/string/str.h"

constexpr str pbxtype_default = "default";
constexpr str pbxtype_ocs = "ocs";
constexpr str pbxtype_telepo = "telepo";
constexpr str pbxtype_quenzo = "quenzo";
constexpr str pbxtype_asterisk = "asterisk";
constexpr str pbxtype_tahi = "tahi";
constexpr str pbxtype_ucm = "ucm";
constexpr str pbxtype_opera = "opera";
constexpr str pbxtype_velk = "velk";
constexpr str pbxtype_broadsoft = "broadsoft";
constexpr str pbxtype_metaswitch = "metaswitch";
