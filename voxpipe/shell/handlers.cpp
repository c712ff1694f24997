#include "voxpipe/shell/handlers.h"

#include "voxpipe/shell/link.h"
#include "voxpipe/tdm/base_requests.h"
#include "voxpipe/tunnel/sigchan.h"

void on_tunnel(const cmd_command& command) {
    command.each(TLV_DEVICE_DATA, sigchan_send);
}

void on_reset_base(const cmd_command& command) {
    reset_base(command.get_short(TLV_RESET, 0));
}

void on_loop_test(const cmd_command&) {
    const bool received = loop_test();
    send_command(cmd_get_tlv_str(CMD_LOOP_TEST, cmd_get_tlv_short(TLV_RECEIVED, received ? 1 : 0)));
}
