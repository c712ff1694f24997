#include "runtime/net/listener.h"

#include "runtime/log/log.h"
#include "runtime/loop/timeout.h"
#include "runtime/net/socket.h"

namespace {

constexpr int accept_pause_ms = 250;

timeout accept_pause;

} // namespace

void watch_listener(select_set& sets, int listener) {
    if (!accept_pause.active()) sets.watch_read(listener);
}

descriptor accept_connection(int listener) {
    descriptor connection = utils::accept_tcp(listener);
    if (!connection.is_open() && !accept_pause.active()) {
        log_line(LOG_GENERAL, 2, "Accepting a connection failed, listening again in %d ms", accept_pause_ms);
        accept_pause.callback(rtimestamp::ms2ticks(accept_pause_ms), [] {});
    }
    return connection;
}
