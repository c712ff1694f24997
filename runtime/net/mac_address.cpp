#include "runtime/net/mac_address.h"

#include "runtime/log/log.h"
#include "runtime/text/encoding.h"

str mac_addr;

namespace {

constexpr int mac_size = 6;

} // namespace

str utils::get_mac_addr() {
    const str digits =
        str::read_file(str::persistent_path("mac.txt")).get_field(0, str::crlf).replace(":", "");
    log_line(LOG_GENERAL, 5, "Read MAC address %s", digits);

    const bool well_formed = digits.length() == 2 * mac_size && hex2bin(digits).length() == mac_size;
    return well_formed && !digits.starts_with("000000") ? digits.toupper() : fallback_mac_addr;
}

str utils::mac_bytes() {
    return hex2bin(mac_addr).leftstr(mac_size);
}
