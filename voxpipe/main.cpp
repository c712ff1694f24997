// voxpipe, the media process: the voice of up to eight calls between the network and the four TDM slots,
// tones and DTMF, and the serial line of the radio module, all steered by callhub over the command socket.
#include <cstring>

#include <unistd.h>

#include "platform/platform.h"
#include "runtime/fatal.h"
#include "runtime/log/log.h"
#include "voxpipe/channel/channel.h"
#include "voxpipe/shell/link.h"
#include "voxpipe/shell/log.h"
#include "voxpipe/shell/main_loop.h"
#include "voxpipe/shell/options.h"
#include "voxpipe/srtp/aes_cm.h"
#include "voxpipe/tdm/devmgr.h"
#include "voxpipe/tunnel/sigchan.h"

namespace {

// The text goes out with write() and the process ends with _exit(), so stdio buffers, exit
// handlers and static destructors play no part.
[[noreturn]] void show_version_and_exit() {
    [[maybe_unused]] const auto written = write(STDERR_FILENO, version_text, std::strlen(version_text));
    _exit(0);
}

// Seeds the port, TDM device and destination from the globals, so an absent word keeps their start
// values.
voxpipe_options read_options(int argc, char** argv) {
    voxpipe_options options;
    options.port = local_port;
    options.tdm = tdm_device;
    options.dest = qord_adr;
    switch (parse_options(argc, argv, options)) {
    case options_outcome::run: break;
    case options_outcome::show_version: show_version_and_exit();
    case options_outcome::unknown_word: _exit(1);
    }
    return options;
}

void apply_options(const voxpipe_options& options) {
    local_port = options.port;
    tdm_device = options.tdm;
    qord_adr = options.dest;
    ipv4 = options.ipv4;
    ipv6 = options.ipv6;
    session_address = options.dest.address;
}

void set_scheduling() {
    if (!platform::raise_to_realtime_priority()) log_line(LOG_RTP, 0, "Could not set scheduling priority");
}

} // namespace

int main(int argc, char** argv) {
    const voxpipe_options options = read_options(argc, argv);
    // Must come before the socket is opened, which binds to local_port.
    apply_options(options);
    if (!open_command_socket(options.debug)) fatal("voxpipe: the command socket cannot be opened");

    aes_compute_tables();
    for (int slot = 0; slot < slot_count; ++slot) devmgrs[slot].init(slot);
    for (int call = 0; call < channel_count; ++call) channels[call].set_id(call);
    attach_channels_to_slots();

    if (options.log >= 1)
        log_set_level(options.log);
    else
        platform::detach_standard_streams();
    // Follows the choice of log level, so that a failure to raise the priority can be reported;
    // the process then runs on at the priority it has.
    set_scheduling();
    sigchan_open(options.tunnel);
    log_line(LOG_RTP, 0, "Media Process Ready");
    main_loop();
}
