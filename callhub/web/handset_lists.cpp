/*
 * Builds the option lists from which extra handsets are picked and tidies the picked slots in
 * user_add_incoming_ipuis. The lists read reg_handsets and change nothing. The three upkeep
 * functions edit one identity's slots in place: the first two may leave gaps, which is why
 * sort_add_incoming_ipuis has to run last.
 */
#include "callhub/web/handset_lists.h"

#include "callhub/identity/handset.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/http_request.h"
#include "runtime/text/html.h"

namespace {

constexpr int text_extra_handset = 80;

} // namespace

str collect_logged_in_handset_ipuis(int identity, const str& selected) {
    str options;
    if (!is_identity(identity)) return options;
    // The identity is only checked for its range; the handsets offered are the same for each valid
    // one.
    for (const registered_handset& handset : reg_handsets) {
        if (handset.ipui.empty()) continue;
        options += str::sprintf("<option value=\"%s\" %s>%s</option>\r\n", get_field_text(handset.ipui),
                                handset.ipui == selected ? " selected" : "", get_html_text(handset.ipui));
    }
    return options;
}

int count_logged_in_handset_ipuis(int identity) {
    if (!is_identity(identity)) return 0;
    int count = 0;
    for (const registered_handset& handset : reg_handsets)
        if (!handset.ipui.empty()) ++count;
    return count;
}

str output_list_simultaneous_calls(int slot, int number, int identity, const str& ipui,
                                   const str& empty_attribute) {
    // Slot 0 of identity number 3 becomes the field user_add_incoming1_ipuis3.
    return str::sprintf("<tr><td>%s: </td><td><select id=\"user_add_incoming%d_ipuis%d\" "
                        "name=\"user_add_incoming%d_ipuis%d\">",
                        lang_get(text_extra_handset), slot + 1, number, slot + 1, number) +
           str::sprintf("<option value=\"\" %s></option>\r\n", empty_attribute) +
           collect_logged_in_handset_ipuis(identity, ipui) + "</select></td></tr>";
}

void clear_default_ipui_from_incoming_ipuis(int identity) {
    if (!is_identity(identity)) return;
    // An empty user_ipui matches only slots that are already empty.
    for (str& ipui : user_add_incoming_ipuis[identity])
        if (ipui == user_ipui[identity]) ipui.clear();
}

void clear_duplicate_incoming_ipuis(int identity) {
    if (!is_identity(identity)) return;
    str* slots = user_add_incoming_ipuis[identity];
    for (int first = 0; first < incoming_handset_count; ++first) {
        if (slots[first].empty()) continue;
        // The first holder stays: A, B, A becomes A, B, empty.
        for (int later = first + 1; later < incoming_handset_count; ++later)
            if (slots[later] == slots[first]) slots[later].clear();
    }
}

void sort_add_incoming_ipuis(int identity) {
    if (!is_identity(identity)) return;
    str* slots = user_add_incoming_ipuis[identity];
    int free = 0;
    for (int slot = 0; slot < incoming_handset_count; ++slot) {
        if (slots[slot].empty()) continue;
        // Filled slots move forward in their order: empty, A, empty, B becomes A, B, empty, empty.
        // Without this test a slot already in place would be copied to itself and then cleared.
        if (slot != free) {
            slots[free] = slots[slot];
            slots[slot].clear();
        }
        ++free;
    }
}
