// The command line of voxpipe. Each option is one word, and one with a value takes the next word.
#pragma once

#include "runtime/net/address.h"
#include "runtime/string/str.h"

// The families of media sockets. Both unless "--ipv4" or "--ipv6" picks one.
extern bool ipv4;
extern bool ipv6;

struct voxpipe_options {
    int log = 0; // below 1: no logging
    int port;
    str tunnel;
    str tdm;
    ip_port dest;
    bool debug = false;
    bool ipv4 = true;
    bool ipv6 = true;
};

enum class options_outcome { run, show_version, unknown_word };

// Starts from `options` as given, so that they hold the defaults. A later word overrides an earlier one;
// "--version" is obeyed as soon as it is met.
options_outcome parse_options(int argc, const char* const* argv, voxpipe_options& options);

constexpr const char* version_text = "Version: 3151\n";
