/*
 * Finds one address for a host from the cache, trying IPv6 before IPv4. On a miss it starts a
 * query and returns `waiting`; `retry` must then lead to the same call again, which gets further
 * with each cached outcome.
 */
#include "callhub/net/dns/host_address.h"

#include "callhub/net/dns/dns_resolver.h"
#include "runtime/net/socket.h"

namespace {

str first_address(const str& value) {
    return utils::compact_ip(value.get_line(0).strip(str::lws));
}

bool routable(const str& address) {
    return !utils::get_ip_adr(address, default_interface_index).empty();
}

} // namespace

host_lookup lookup_host_address(const str& name, bool use_ipv4, bool use_ipv6, const callback_argument& retry,
                                str& address) {
    address.clear();
    const str host = dns_services.resolve_alias(name);
    str value;
    if (use_ipv6) {
        if (!dns_services.cache_lookup(host, dns_aaaa, value)) {
            dns_services.request_dns(host, dns_aaaa, retry);
            return host_lookup::waiting;
        }
        // A negative entry or an address without a route falls through to IPv4.
        if (!value.empty() && routable(first_address(value))) {
            address = first_address(value);
            return host_lookup::found;
        }
    }
    if (use_ipv4) {
        if (!dns_services.cache_lookup(host, dns_a, value)) {
            dns_services.request_dns(host, dns_a, retry);
            return host_lookup::waiting;
        }
        if (!value.empty()) {
            address = first_address(value);
            return host_lookup::found;
        }
    }
    // Reached when each permitted family has an outcome but none was usable, or when neither is
    // permitted.
    return host_lookup::failed;
}
