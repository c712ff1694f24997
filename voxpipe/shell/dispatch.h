// The switchboard of commands from callhub: the sender test, then one handler for each command code.
#pragma once

#include "runtime/command/command.h"
#include "runtime/net/address.h"

void dispatch_command(int code, const str& parameters, const ip_port& source);
