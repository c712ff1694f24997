// What the directories read from outside: LDAP answers to a phone-book or a caller's lookup (each piece one
// read from the server's connection), vCard files and RSS feeds. The first byte chooses.
#include "callhub/dect/rss_feed.h"
#include "callhub/directory/identity_data.h"
#include "callhub/directory/ldap.h"
#include "callhub/directory/vcard.h"
#include "fuzz/support.h"

namespace {

void ldap_answers(bool for_call, const std::vector<str>& reads) {
    ldap lookup;
    lookup.identity = 0;
    lookup.ldp_idx = for_call ? 0 : 20; // a caller's lookup is numbered by its call
    lookup.for_call = for_call;
    lookup.call_number = 1;
    lookup.name_filter = "(|(cn=%)(sn=%))";
    lookup.number_filter = "(telephoneNumber=%)";
    lookup.name_attributes = "cn sn";
    lookup.number_attributes = "telephoneNumber mobile";
    lookup.display_name = "%cn";
    (void)lookup.bind_request();
    for (const str& bytes : reads) {
        lookup.on_ldap_message(bytes);
        if (lookup.bound && !lookup.search_pending && !lookup.finished) lookup.ldap_lookup(str("*"));
        if (lookup.finished) break;
    }
    identities[0].ldap_cache.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const str rest = fuzz_bytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
    case 1: ldap_answers(data[0] % 4 == 1, fuzz_pieces(data + 1, size - 1)); break;
    case 2: {
        vcard card;
        card.parse(rest);
        (void)card.get_name();
        (void)card.get_cell_phone();
        (void)card.has_number(str("123"));
        break;
    }
    case 3: {
        rss_feed feed;
        if (feed.parse(rest))
            for (int n = 0; n < rss_feed::max_items; ++n) {
                (void)feed.rss_info_level2(n);
                (void)feed.rss_info_level3(n);
            }
        break;
    }
    }
    fuzz_run_timers();
    return 0;
}
