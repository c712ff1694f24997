// callhub's end of the link to the media process: the command socket, the commands about calls, and what
// arrives from voxpipe. Each datagram is one command; nothing is queued or repeated, except that the session
// start is sent again with each reset attempt of the radio module until voxpipe answers.
#pragma once

#include "runtime/command/command.h"
#include "runtime/containers/smap.h"
#include "runtime/loop/descriptor.h"
#include "runtime/net/address.h"

extern descriptor command_fd;          // loopback UDP; not open when it could not be bound
extern ip_port media_adr;              // where commands go, and the only sender that is heard
extern bool media_session_established; // voxpipe has answered CMD_START_SESSION
extern int counter_start_session_cmd;  // session starts repeated since the first

// Binds the command socket and announces the session; false when there is no socket.
bool open_command_link(int local_port);

int send_command(const str& command); // the result of the send: negative on failure
void repeat_start_session(); // from a reset attempt of the radio module, while no session is established
void send_log_level();       // the threshold of category RTP

void process_command(); // the socket is readable
void on_command(const str& datagram);

void cmd_setup_port(int call, const str& call_id);
void cmd_setup_rtp(int call);
void cmd_setup_rtp(int call, const ip_port& rtp, const ip_port& rtcp, int codec, smap<int, int>& payload_map,
                   const str& rtcp_xr, const str& remote_key, const str& local_key, int tag_length,
                   const str& mki);
void cmd_setup_device(int call, int slot);
void cmd_reset_channel(int call);
void cmd_reset_call(int call, bool rtcp_xr);
void cmd_dump_state(int call);
void cmd_send_dtmf(int call, int event);
void cmd_playback_tone(int call, int tone);

str get_codec_name(int codec); // as in an rtpmap attribute: "pcmu/8000"
