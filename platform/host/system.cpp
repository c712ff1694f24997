#include <cstdlib>

#include "platform/platform.h"

namespace platform {
namespace {

// Whoever started the programs starts both again when one ends with this status.
constexpr int restart_status = 75;

} // namespace

const char* persistent_directory() {
    return "";
}

void restart() {
    std::exit(restart_status);
}

const char* ethernet_interface() {
    const char* name = std::getenv("VELK_INTERFACE");
    return name ? name : "";
}

// The switch belongs to the machine's owner. Each of our sockets sets the option for itself.
void keep_ipv6_sockets_ipv6_only() {}

// Ordinary priority is all that a guest on someone's machine should take.
bool raise_to_realtime_priority() {
    return true;
}

} // namespace platform
