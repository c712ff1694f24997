// The client side of one [MS-TURN] relay allocation, built on the STUN messages of
// callhub/net/stun_message.h. It only builds and reads messages; the call sends them through the media
// process.
#pragma once

#include "callhub/net/stun_message.h"
#include "runtime/string/str.h"

// The tags of the command protocol through which an allocation's packets travel: the RTP or the RTCP socket.
extern int rtp_command, rtcp_command;

// One relay allocation in [MS-TURN]: Allocate, the 401 challenge answered with the long-term credential,
// then Send requests and the release, each with the next sequence number.
class turn_packet {
public:
    enum allocation_state { idle, requested, challenged, allocated };

    explicit turn_packet(int allocation_kind) : kind(allocation_kind) { init(); }

    void init();
    int generate_alloc_req(const str& user_name); // the state; nothing is built unless idle
    void process_alloc_resp_error(stun_packet& response, const str& password);
    int process_alloc_resp(stun_packet& response);
    bool is_ready() const { return !request.attribute(stun::mapped_address).empty(); }

    turn_packet clone_params(int type);
    turn_packet release_turn_resources();

    stun_packet request;
    int sequence_number = 0;
    str connection_id; // 20 bytes
    int kind;
    int state = idle;

private:
    turn_packet derived(int type, const str& transaction_id);
};
