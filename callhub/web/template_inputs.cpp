// Template commands that make the interactive parts of pages: inputs bound to settings (read-only ones shown
// disabled), selection lists, the address-book and feed tables, and the registration and handset status.
#include "callhub/call/call.h"
#include "callhub/directory/identity_data.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/handset_lists.h"
#include "callhub/web/http_request.h"
#include "callhub/web/rss_edit_state.h"
#include "callhub/web/status_words.h"
#include "callhub/web/template_commands.h"
#include "runtime/text/encoding.h"
#include "runtime/text/html.h"
#include "runtime/time/time_zone.h"

namespace {

// The leading blank separates the marker from the attribute before it, so the formats put %s
// directly behind a quote.
constexpr char selected_marker[] = " selected";
constexpr char checked_marker[] = " checked";

// Language text numbers of the three kinds of phone number in the address book.
constexpr int text_home = 56, text_office = 55, text_mobile = 54;

// Gives the bare attribute word; the formats supply the blank before it. Browsers do not send
// disabled inputs with a form.
str is_read_only(setting_permission permission) {
    return permission == perm_read_only ? "disabled" : "";
}

// An empty name yields no attribute at all, so templates may leave the class word out.
str class_attribute(const str& name) {
    return name.empty() ? str() : str::sprintf(" class=\"%s\"", get_field_text(name));
}

// The FUNCTION of a word X/FUNCTION.
str onchange_attribute(const str& word) {
    // "120/changed" gives ` onchange="changed()"`; a word without a slash, or with nothing behind
    // it, gives no attribute.
    const int slash = word.find('/');
    const str function = slash < 0 ? str() : word.substr(slash + 1);
    return function.empty() ? str() : str::sprintf(" onchange=\"%s()\"", get_field_text(function));
}

// The other half of such a word: "120/changed" gives "120", and a word without a slash comes back
// whole.
str before_slash(const str& word) {
    const int slash = word.find('/');
    return slash < 0 ? word : word.leftstr(slash);
}

// Templates name their labels by language text number, so a word such as "120" is looked up, not
// shown.
str label(const str& word) {
    return lang_get(word.value());
}

// A text setting as a text field shows it: write-only settings and passwords masked.
str field_value(const str& key) {
    // An unknown key, or a setting that is not a string, shows as an empty field.
    const setting_container::setting* entry = settings.find(key);
    if (!entry || entry->type != setting_str) return str();
    return get_field_text(settings.get_shown(key));
}

// The slash stays as it is, so that the folders of a path survive the encoding.
bool is_link_safe(uint8_t byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           str::one_of(byte, "-._~/");
}

// The request's own path as a link back to it: one leading slash, so that it cannot name another host,
// and every byte that could end the attribute or start a query percent-encoded.
str page_link(const str& path) {
    // "//host/a b.htm" becomes "/host/a%20b.htm": the leading slashes shrink to one and the blank
    // is encoded.
    str link("/");
    for (uint8_t byte : path.lstrip('/').bytes()) {
        if (is_link_safe(byte))
            link += byte;
        else
            link += "%" + utils::bin2hex(str(byte, 1), true);
    }
    return link;
}

// Editing and deleting a feed change what the base keeps, so they are buttons of forms that POST.
str rss_slot_button(int number, int slot, const char* command, bool asks_first) {
    return str::sprintf("<form method=\"post\" action=\"rss%d.htm\" class=\"row\"%s><input type=\"hidden\" "
                        "name=\"idx\" value=\"%d\"><button type=\"submit\" name=\"%s\" value=\"%d\" "
                        "class=\"icon\"><img src=\"img/%s.gif\" border=\"0\"></button></form>",
                        number, asks_first ? " data-ask=\"\"" : "", slot, command, number,
                        asks_first ? "delete" : "edit");
}

// Pages count identities from 1 and the arrays from 0. The commands here check with this before
// they index an identity's data with number - 1.
bool is_identity_number(int number) {
    return is_identity(number - 1);
}

// Takes the name of a session variable that holds the identity number, not the number itself. The
// result is unchecked, so callers pass it to is_identity_number first.
int line_of(const http_request& request, const str& name) {
    return session_variable(request, name).value();
}

// Makes the row for one phone number of a card. The name is input and output: the first row with a
// number shows it together with the buttons and clears it, and later rows of the card leave those
// cells out. A card with only an office number thus has its name on the office row, and a card
// without a name gets no buttons.
str adrbook_row(int identity, int entry, const str& text, const str& number, const str& group,
                const str& link, str& name) {
    // Returns before the name is touched, so it stays available for the next number of the card.
    if (number.empty()) return str();
    if (name.empty())
        return str::sprintf("<tr><td></td><td></td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n",
                            get_html_text(text), get_html_text(group), get_html_text(number));
    // In a query '+' stands for a blank, so editadr=1+3 and the deladr value "1 3" carry the same
    // pair: identity and entry, both counted from 1. The link goes in without further escaping
    // because page_link has already encoded it.
    const str row = str::sprintf(
        "<tr><td>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td><a href=\"%s?editadr=%d+%d\">"
        "<img src=\"img/edit.gif\" border=\"0\"/></a><form method=\"post\" action=\"%s\" class=\"row\" "
        "data-ask=\"\"><button type=\"submit\" name=\"deladr\" value=\"%d %d\" class=\"icon\">"
        "<img src=\"img/delete.gif\" border=\"0\"/></button></form>\r\n",
        entry + 1, get_html_text(name), get_html_text(text), get_html_text(group), get_html_text(number),
        link, identity + 1, entry + 1, link, identity + 1, entry + 1);
    name.clear();
    return row;
}

} // namespace

// The words are key, label, text for true, text for false and an optional class. Both radio
// buttons carry the key as their name, so the browser sends one value for the pair.
int ssi_input_bool(http_request& request, const template_words& words) {
    const str key = request.expand_string(words[1]);
    const str disabled = is_read_only(settings.get_permission(key));
    const bool value = settings.get_bool(key);
    request.body +=
        str::sprintf("<TD>%s:&nbsp;</TD><TD%s><INPUT type=\"radio\" value=\"true\" name=\"%s\"%s %s>%s "
                     "<INPUT type=\"radio\" value=\"false\" name=\"%s\"%s %s>%s</TD>",
                     label(words[2]), class_attribute(words[5]), get_field_text(key),
                     value ? checked_marker : "", disabled, label(words[3]), get_field_text(key),
                     value ? "" : checked_marker, disabled, label(words[4]));
    return 0;
}

// The words are key, label and an optional class. The value comes from field_value, which masks
// what must not be shown.
int ssi_input_str(http_request& request, const template_words& words) {
    const str key = request.expand_string(words[1]);
    request.body +=
        str::sprintf("<TD>%s:&nbsp;</TD><TD><INPUT%s type=\"text\" name=\"%s\" value=\"%s\" %s></TD>",
                     label(words[2]), class_attribute(words[3]), get_field_text(key), field_value(key),
                     is_read_only(settings.get_permission(key)));
    return 0;
}

// Writes the bare input without label or table cells, so the template supplies those around it.
int ssi_input_str_idx(http_request& request, const template_words& words) {
    const str key = request.expand_string(words[1]);
    request.body += str::sprintf("<INPUT type=\"text\" name=\"%s\" value=\"%s\" %s>", get_field_text(key),
                                 field_value(key), is_read_only(settings.get_permission(key)));
    return 0;
}

// The field holds the mask, never the password; a form that sends the mask back keeps the stored one.
int ssi_input_pass(http_request& request, const template_words& words) {
    // The class is word 4 here, not word 3 as in the other text fields; word 3 is not read.
    const str key = request.expand_string(words[1]);
    request.body +=
        str::sprintf("<TD>%s:&nbsp;</TD><TD><INPUT%s type=\"password\" name=\"%s\" value=\"%s\" %s></TD>",
                     label(words[2]), class_attribute(words[4]), get_field_text(key),
                     get_field_text(setting_mask), is_read_only(settings.get_permission(key)));
    return 0;
}

// Laid out like ssi_input_str, but the value is printed as a number, so it needs no escaping.
int ssi_input_int(http_request& request, const template_words& words) {
    const str key = request.expand_string(words[1]);
    request.body +=
        str::sprintf("<TD>%s:&nbsp;</TD><TD><INPUT%s type=\"text\" name=\"%s\" value=\"%d\" %s></TD>",
                     label(words[2]), class_attribute(words[3]), get_field_text(key), settings.get_int(key),
                     is_read_only(settings.get_permission(key)));
    return 0;
}

// The words are key, class, label and then options written TEXT:VALUE, where TEXT is literal and
// not a language number. "Fast:10" shows "Fast" and sends 10; an option without a colon uses the
// same word for both.
int ssi_input_intl(http_request& request, const template_words& words) {
    const str key = request.expand_string(words[1]);
    const int current = settings.get_int(key);
    str options;
    // Words past the last one read as empty, which ends the loop even when the command fills all
    // the words.
    for (int index = 4; !words[index].empty(); ++index) {
        const str& option = words[index];
        const int colon = option.find(':');
        const str text = colon < 0 ? option : option.leftstr(colon);
        const str value = colon < 0 ? option : option.substr(colon + 1);
        // The value is sent as written but compared as a number. The text goes out as the template
        // has it, so a blank inside an option has to be written as an entity.
        options += str::sprintf("<OPTION value=\"%s\"%s>%s</OPTION>", get_field_text(value),
                                value.value() == current ? selected_marker : "", text);
    }
    request.body += str::sprintf("<TD>%s:&nbsp;</TD><TD><SELECT %s name=\"%s\" class=\"%s\">%s</SELECT></TD>",
                                 label(words[3]), is_read_only(settings.get_permission(key)),
                                 get_field_text(key), get_field_text(words[2]), options);
    return 0;
}

// Options start at word 3 and are written VALUE=NUMBER, the reverse order of ssi_input_intl, with
// NUMBER naming a language text. "slow=120" sends "slow" and shows text 120. Values are compared
// as strings. When none matches, no option is marked and a browser shows the first.
int ssi_input_enum(http_request& request, const template_words& words) {
    const str key = request.expand_string(words[1]);
    const str current = settings.get_str(key);
    str options;
    for (int index = 3; !words[index].empty(); ++index) {
        const str value = words[index].get_field(0, '=');
        const str text = words[index].get_field(1, '=');
        options += str::sprintf("<OPTION value=\"%s\"%s>%s</OPTION>", get_field_text(value),
                                current == value ? selected_marker : "", label(text));
    }
    // Word 2 is LABEL/FUNCTION: the part before the slash is the label, the rest the script
    // function called on a change.
    request.body += str::sprintf("<TD>%s:&nbsp;</TD><TD><SELECT %s name=\"%s\"%s>%s</SELECT></TD>",
                                 label(before_slash(words[2])), is_read_only(settings.get_permission(key)),
                                 get_field_text(key), onchange_attribute(words[2]), options);
    return 0;
}

// Here the function hangs on the key, as KEY/FUNCTION, because there is no label word. The slash
// is split off before the expansion, so a slash that comes from a variable stays in the key.
int ssi_input_inum(http_request& request, const template_words& words) {
    const str key = request.expand_string(before_slash(words[1]));
    const int current = settings.get_int(key);
    str options;
    for (int index = 2; !words[index].empty(); ++index) {
        // Both the comparison and the value sent use the parsed number, so a word like "05=120"
        // sends 5.
        const int number = words[index].get_field(0, '=').value();
        options +=
            str::sprintf("<OPTION value=\"%d\"%s>%s</OPTION>", number,
                         number == current ? selected_marker : "", label(words[index].get_field(1, '=')));
    }
    request.body +=
        str::sprintf("<SELECT %s name=\"%s\"%s>%s</SELECT>", is_read_only(settings.get_permission(key)),
                     get_field_text(key), onchange_attribute(words[1]), options);
    return 0;
}

// Word 1 names the variable with the identity number. Word 2 names both the variable with the
// chosen group and the field that is sent.
int ssi_input_cgroup(http_request& request, const template_words& words) {
    const int number = line_of(request, words[1]);
    if (!is_identity_number(number)) return 0;
    const str chosen = session_variable(request, words[2]);
    str options;
    for (int group = 1; group <= identity_data::group_count; ++group) {
        const str& name = identities[number - 1].group_names[group - 1];
        // Unnamed groups are left out but the others keep their numbers: with names in 1 and 3 the
        // list offers 1 and 3. The number sent is therefore the group's place, not its place in
        // the list.
        if (name.empty()) continue;
        options += str::sprintf("<OPTION value=\"%d\"%s>%s</OPTION>", group,
                                chosen == str(group) ? selected_marker : "", get_html_text(name));
    }
    request.body += str::sprintf("<SELECT name=\"%s\">%s</SELECT>", get_field_text(words[2]), options);
    return 0;
}

// The page has written ` selected="`: a match cuts it back to `selected`, anything else drops the attribute.
int ssi_sel(http_request& request, const template_words& words) {
    // In `selected="{ssi sel KEY VALUE}"`, 2 makes filter_file cut at the '=' and 1 at the blank
    // before the attribute. The template needs that blank, or the cut would reach further back
    // into the page.
    return settings.get_web(request.expand_string(words[1])) == words[2] ? 2 : 1;
}

// Word 1 names the variable with the identity number, and the variable "filename" supplies the
// path to which the edit and delete buttons lead back.
int ssi_adrbook(http_request& request, const template_words& words) {
    const int number = line_of(request, words[1]);
    if (!is_identity_number(number)) return 0;
    const identity_data& data = identities[number - 1];
    const str link = page_link(session_variable(request, "filename"));
    int position = 0;
    for (const auto& [key, card] : data.book.entries) {
        // Group numbers count from 1; one outside the range shows an empty group name instead of
        // reading past the array.
        const int group = card.get_group().value();
        const str group_name =
            group >= 1 && group <= identity_data::group_count ? data.group_names[group - 1] : str();
        // A working copy for this card, shared by the three calls below, which use it up in the
        // order home, office, mobile.
        str name = card.get_name();
        request.body += adrbook_row(number - 1, position, lang_get(text_home), card.get_home_phone(),
                                    group_name, link, name);
        request.body += adrbook_row(number - 1, position, lang_get(text_office), card.get_office_phone(),
                                    group_name, link, name);
        request.body += adrbook_row(number - 1, position, lang_get(text_mobile), card.get_cell_phone(),
                                    group_name, link, name);
        // Counts cards that produced no row as well, so the number sent by the buttons is the
        // card's place in the whole book and not the row on the page.
        ++position;
    }
    return 0;
}

// Writes a row for each feed in use and then sets the session variables that conditions further
// down the page can test. It must therefore stand before those conditions in the template.
int ssi_rss_list(http_request& request, const template_words&) {
    const int number = line_of(request, "line");
    bool free_slot = false;
    // The identity check is part of the loop condition, so an invalid line lists nothing and the
    // variables below are still set.
    for (int slot = 1; is_identity_number(number) && slot <= rss_feed_count; ++slot) {
        const rss_slot& feed = rss_list[number - 1][slot - 1];
        // An empty name marks a slot as free, whatever its other fields hold.
        if (feed.name.empty()) {
            free_slot = true;
            continue;
        }
        request.body += str::sprintf(
            "<tr><td><img src=\"img/feed-icon-16x16.gif\"></td><td>%s</td><td>%s</td><td>"
            "%s</td><td>%s</td></tr>",
            get_html_text(feed.name), get_html_text(feed.url),
            rss_slot_button(number, slot, "editrss", false), rss_slot_button(number, slot, "delrss", true));
    }
    // A pending edit fills the variables for the edit form: editidx holds the slot, and max_rss is
    // "true" whether or not a slot is free.
    if (rss_edit_pending) {
        set_session_variable(request, "edit_rss", "true");
        set_session_variable(request, "max_rss", "true");
        set_session_variable(request, "editidx", str(rss_edit_slot));
        return 0;
    }
    set_session_variable(request, "edit_rss", "false");
    // "false" tells the page that a slot is still free. An invalid line finds none and gives
    // "true".
    set_session_variable(request, "max_rss", free_slot ? "false" : "true");
    return 0;
}

// The registrar's reason phrase is its own text, so it is escaped like any.
int ssi_regstat(http_request& request, const template_words& words) {
    // The identity number stands in the command itself, unlike in the commands that use line_of. A
    // number out of range writes nothing.
    const int number = words[1].value();
    if (is_identity_number(number)) request.body += get_html_text(registrations[number - 1].status());
    return 0;
}

// The same for a person: "Registered, renews in 27 min".
int ssi_regtext(http_request& request, const template_words& words) {
    const int number = words[1].value();
    if (is_identity_number(number))
        request.body += get_html_text(registration_in_words(registrations[number - 1]));
    return 0;
}

// A free record shows nothing, so that the page can say that there are no calls. Names are the callers' own
// texts, so they are escaped like any.
int ssi_callstat(http_request& request, const template_words& words) {
    // Record numbers run from 1 to call_count; outside that range nothing is written.
    const int number = words[1].value();
    if (number >= 1 && number <= call_count) request.body += get_html_text(call_in_words(calls[number - 1]));
    return 0;
}

// The words are the handset number, the label for a logged-in handset and the label for any other.
int ssi_hsstat(http_request& request, const template_words& words) {
    const int number = words[1].value();
    if (number < 1 || number > handset_count) return 0;
    const registered_handset& handset = reg_handsets[number - 1];
    // Only the value 1 counts as logged in; every other value takes the second label.
    if (handset.logged != 1) {
        request.body += label(words[3]);
        return 0;
    }
    request.body += label(words[2]);
    if (!handset.ipui.empty()) request.body += " IPUI=" + get_html_text(handset.ipui);
    return 0;
}

// Writes handset numbers counted from 1, the identity's own first and the additional ones behind
// it: own slot 0 and an additional slot 2 give "1,3".
int ssi_configured_hs(http_request& request, const template_words& words) {
    const int number = words[1].value();
    if (!is_identity_number(number)) return 0;
    const str& own = user_ipui[number - 1];
    const int own_slot = own.empty() ? -1 : find_ipui_registerd_handset(own);
    // The dash covers both an identity without a handset and one whose handset is not found among
    // the registered.
    request.body += own_slot < 0 ? str("-") : str(own_slot + 1);
    for (const str& ipui : user_add_incoming_ipuis[number - 1]) {
        // The first empty entry ends the list, so entries must be stored without gaps to be shown.
        if (ipui.empty()) break;
        request.body += "," + str(find_ipui_registerd_handset(ipui) + 1);
    }
    return 0;
}

// Zone 0 is no preset and gets its label from word 1. For the presets the id is at once the value
// sent and the number of the language text, so the two cannot be renumbered separately.
int ssi_list_zones(http_request& request, const template_words& words) {
    request.body += str::sprintf("<option value=\"0\"%s>%s</option>\r\n",
                                 zone.zone_id == 0 ? selected_marker : "", label(words[1]));
    for (const zone_preset& preset : zone_descriptions)
        request.body += str::sprintf("<option value=\"%d\"%s>%s</option>\r\n", preset.id,
                                     preset.id == zone.zone_id ? selected_marker : "", lang_get(preset.id));
    return 0;
}

int ssi_list_handsets(http_request& request, const template_words&) {
    const int number = line_of(request, "line");
    if (!is_identity_number(number)) return 0;
    const str& own = user_ipui[number - 1];
    // The empty choice comes first and is marked when the identity has no handset. Otherwise the
    // stored IPUI goes to the helper that writes the remaining options.
    request.body += own.empty() ? "<option value=\"\" selected=\"selected\"></option>\r\n"
                                : "<option value=\"\"></option>\r\n";
    request.body += collect_logged_in_handset_ipuis(number - 1, own);
    return 0;
}

// Writes one list for each additional handset already stored, then empty ones for further
// handsets. Both loops share slot, so the second goes on where the first stopped.
int ssi_list_add_handsets_incoming(http_request& request, const template_words&) {
    const int number = line_of(request, "line");
    if (!is_identity_number(number)) return 0;
    const str* slots = user_add_incoming_ipuis[number - 1];
    int slot = 0;
    for (; slot < incoming_handset_count && !slots[slot].empty(); ++slot)
        request.body += output_list_simultaneous_calls(slot, number, number - 1, slots[slot], "");
    const int handsets = count_logged_in_handset_ipuis(number - 1);
    // With 4 handsets counted and 1 stored, slot 0 comes from the first loop and slots 1 and 2 are
    // added here, so far as incoming_handset_count allows. When 3 or more are stored, nothing is
    // added.
    for (; slot < incoming_handset_count && slot < handsets - 1; ++slot)
        request.body += output_list_simultaneous_calls(slot, number, number - 1, slots[slot], "selected");
    return 0;
}
