// The handlers of the commands with which callhub drives the media process. Each reads its parameters from
// the command, with its own defaults for those that are absent; a call index outside 0 to 7 names no channel.
#pragma once

#include "runtime/command/command.h"

void on_setup_port(const cmd_command& command);
void on_setup_rtp(const cmd_command& command);
void on_setup_device(const cmd_command& command);
void on_end(const cmd_command& command);
void on_send_dtmf(const cmd_command& command);
void on_playback_tone(const cmd_command& command);
void on_tunnel_rtp(const cmd_command& command);
void on_tunnel(const cmd_command& command);
void on_reset_base(const cmd_command& command);
void on_dump_state(const cmd_command& command);
void on_loop_test(const cmd_command& command);
