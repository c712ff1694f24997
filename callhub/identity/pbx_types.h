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

// These servers name a GRUU for the identity in their 200 to the REGISTER (RFC 5627).
inline bool uses_gruu(const str& pbx_type) {
    return pbx_type == pbxtype_ocs || pbx_type == pbxtype_telepo;
}
