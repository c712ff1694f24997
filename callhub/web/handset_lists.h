// The handsets that ring for an identity besides its own (`user_add_incoming_ipuis`): the option lists that
// offer them on the identity's page and the upkeep that the settings form runs after a save, in the order
// declared here. Identity indices are 0-8; any other index does nothing.
#pragma once

#include "runtime/string/str.h"

// An option for each handset slot holding an IPUI, the one equal to `selected` marked.
str collect_logged_in_handset_ipuis(int identity, const str& selected);
int count_logged_in_handset_ipuis(int identity);
// The table row with the list of extra-handset slot `slot` (0-7) of identity number `number` (1-9).
str output_list_simultaneous_calls(int slot, int number, int identity, const str& ipui,
                                   const str& empty_attribute);

void clear_default_ipui_from_incoming_ipuis(int identity);
void clear_duplicate_incoming_ipuis(int identity);
void sort_add_incoming_ipuis(int identity);
