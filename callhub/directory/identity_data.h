// What each identity keeps beside its registration for its directories: its address book, the names of its
// four address-book groups and the channel on which a handset's directory answer goes out.
#pragma once

#include "callhub/directory/adrbook.h"
#include "callhub/directory/ldap_results.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/containers/smap.h"
#include "runtime/string/str.h"

class identity_data {
public:
    static constexpr int group_count = 4;

    adrbook book; // first, as the directory code expects
    str group_names[group_count];
    int ldap_channel = 0;
    // The rows of the directory searches since a handset last emptied it, under their display texts.
    smap<str, ldap_results> ldap_cache;

    static void init_adrbook();
    static void init_book(int identity);
    static void init_groups(); // once the settings and the language texts are known
    static void init_grps(int identity);
    static void clear_adrbooks(); // every entry of every book, with its files
};

extern identity_data identities[identity_count];

// Start-up, once the settings and the language texts are known: the address books and the group names.
void init_directories();

// A phone-book entry from a provisioning file: a new card with the name and the work number, saved into the
// identity's book. Ignored for an identity that doesn't exist and when either text is empty.
void add_provisioned_entry(int identity, const str& name, const str& number);
