// The switchboard of commands from callhub: the sender test, then one handler for each command code.
#pragma once

#include "runtime/command/command.h"
#include "runtime/net/address.h"

void dispatch_command(int code, const str& parameters, const ip_port& source);

// The commands that concern the link itself.
void on_start_session(const ip_port& source);
void on_log_level(const cmd_command& command);
void on_time_diff(const cmd_command& command);
