// The command link to callhub: one UDP socket that receives every instruction and sends every report. Each
// datagram carries one command (runtime/command/command.h).
#pragma once

#include "runtime/loop/descriptor.h"
#include "runtime/net/address.h"

extern descriptor command_fd;
extern int local_port;       // of the command socket
extern ip_port qord_adr;     // the control address: commands come from it and go to it
extern int32_t ntp_timediff; // seconds of NTP time minus local time, from CMD_TIME_DIFF

// Whoever may start a session besides loopback: the address given by "--dest-ip". A command socket open to
// all addresses would otherwise let any host take over the audio and the radio.
extern str session_address;

[[nodiscard]] bool open_command_socket(bool all_addresses);
void send_command(const str& command);

// One datagram from the command socket.
void process_command();
void on_command(const str& datagram, const ip_port& source);
