// Answers to the resolver's queries. The first byte chooses the record type asked for "sip.example.com";
// each piece is an answer from the server that was asked, carrying the id of the query that reached it on
// loopback, and the cache that results is read back as a user and the status page would.
#include <cstdlib>

#include "callhub/net/dns/dns_resolver.h"
#include "callhub/shell/settings/setting_table.h"
#include "fuzz/support.h"
#include "runtime/net/socket.h"

namespace {

const str name = str("sip.example.com");

void answered() {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_enter_own_folder();
    apply_setting_defaults();
    use_dhcp = "false";
    static_dns_server1 = "127.0.0.1";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto type = static_cast<dns_type>(data[0] % 5);
    static const descriptor server_socket = utils::open_udp_socket(dns_port, false);
    if (!server_socket.is_open()) std::abort(); // port 53 needs the namespace that scripts/fuzz gives
    dns_services.request_dns(name, type, callback_argument(answered));
    fuzz_advance_ms(0);
    ip_port asker;
    const str query = utils::recv_udp_packet4(server_socket, asker);
    const ip_port server{utils::compact_ip("127.0.0.1"), dns_port};
    for (const str& answer : fuzz_pieces(data + 1, size - 1)) {
        (void)parse_dns_answer(answer);
        const bool with_id = query.length() >= 2 && answer.length() >= 2;
        dns_services.on_pdu_available(with_id ? query.substr(0, 2) + answer.substr(2) : answer, server);
    }
    str value;
    (void)dns_services.cache_lookup(name, type, value);
    (void)dns_services.resolve_alias(name);
    (void)dns_services.get_html();
    fuzz_run_timers();
    dns_services.clear();
    return 0;
}
