// The commands that a channel sends to callhub. Kept apart from the channel, whose codec header names the
// codec numbers too.
#pragma once

#include "runtime/net/address.h"
#include "runtime/string/str.h"

// CMD_RTCP_REPORT: a copy of a compound that was received from the peer or sent to it.
str rtcp_report_command(int call, const str& call_id, const str& compound, bool received);

// CMD_TUNNEL_RTP: a datagram that is not ours (STUN, TURN) from the RTP or RTCP socket.
str tunnel_rtp_command(int call, const ip_port& source, const str& datagram, bool rtcp);
