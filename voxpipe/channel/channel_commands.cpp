/*
 * Builds each command as one outer TLV around its joined elements; the tag of the last element
 * tells the direction or the socket, so no separate flag is sent.
 */
#include "voxpipe/channel/channel_commands.h"

#include "runtime/command/command.h"

str rtcp_report_command(int call, const str& call_id, const str& compound, bool received) {
    return cmd_get_tlv_str(CMD_RTCP_REPORT,
                           cmd_get_tlv_short(TLV_CALL, call) + cmd_get_tlv_str(TLV_CALL_ID, call_id) +
                               cmd_get_tlv_str(received ? TLV_RECEIVED : TLV_SENT, compound));
}

str tunnel_rtp_command(int call, const ip_port& source, const str& datagram, bool rtcp) {
    // channel::relay_to_control joins the same elements in the same order, so the two layouts must
    // change together.
    return cmd_get_tlv_str(CMD_TUNNEL_RTP, cmd_get_tlv_short(TLV_CALL, call) +
                                               cmd_get_tlv_ip_port(TLV_RTP_ADDRESS, source) +
                                               cmd_get_tlv_str(rtcp ? TLV_RTCP : TLV_RTP, datagram));
}
