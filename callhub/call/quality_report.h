// Call quality reports: the RTCP compounds that voxpipe sends and receives for a call, with their RTCP-XR
// Statistics Summary and VoIP Metrics blocks (RFC 3611, 4.6 and 4.7), published as text to the collector that
// `qos_publish_uri` names (RFC 6035 style PUBLISH with "application/rtcpxr"). Empty, the setting turns it
// off.
#pragma once

#include "callhub/sip/message.h"
#include "runtime/command/command.h"
#include "runtime/string/str.h"

// The report text of one RTCP compound: one text block for each XR block of type 6 or 7, in order.
str format_rtcp_compound(const str& compound);

// Builds and sends one PUBLISH; a new report replaces the one before, with its retransmission.
void send_qos_report(const str& call_id, const str& local, const str& remote);

// A compound from voxpipe (CMD_RTCP_REPORT). The latest one sent for a call is kept; each one received from
// the peer is published together with it.
void on_rtcp_report(const cmd_command& command);

// True when the response answers our report: a final one ends its retransmission.
bool qos_report_takes(const sip_message& response);

// Forgets the report and the kept compounds.
void reset_qos_reports();
