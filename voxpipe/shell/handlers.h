// The handlers of the commands with which callhub drives the media process. Each reads its parameters from
// the command, with its own defaults for those that are absent.
#pragma once

#include "runtime/command/command.h"

void on_tunnel(const cmd_command& command);
void on_reset_base(const cmd_command& command);
void on_loop_test(const cmd_command& command);
