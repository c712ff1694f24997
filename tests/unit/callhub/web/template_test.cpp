/*
 * Expands page templates and compares the resulting HTML, mostly without a server round trip. The
 * fixture sets up settings, language texts and empty identities, and its expand method runs a text
 * through filter_file on a connection that borrows the fixture's own session. Commands read global
 * tables such as registrations, calls, handsets and feeds, and they pass values to each other
 * through session variables. Command arguments count identities, handsets and calls from 1, while
 * the tables behind them count from 0. Tests that change calls, timers or pending edits put them
 * back before they end.
 */
#include <string>

#include "callhub/call/call.h"
#include "callhub/directory/identity_data.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/registration.h"
#include "callhub/net/dns/dns_resolver.h"
#include "callhub/shell/settings/language.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/handset_lists.h"
#include "callhub/web/rss_edit_state.h"
#include "callhub/web/template_commands.h"
#include "runtime/log/log_buffer.h"
#include "runtime/time/time_zone.h"
#include "tests/unit/callhub/web/web_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class template_test : public web_test {
protected:
    template_test() {
        // The defaults come first, since they would overwrite the login set further down.
        apply_setting_defaults();
        settings.init();
        registered_handset::init();
        http_username1 = "admin";
        http_password1 = "secret";
        // The identity tables are global and may hold entries of an earlier test, which would show
        // up in the lists and status lines.
        for (int identity = 0; identity < identity_count; ++identity) {
            identities[identity].book.entries.clear();
            for (str& name : identities[identity].group_names) name.clear();
            for (str& ipui : user_add_incoming_ipuis[identity]) ipui.clear();
            user_ipui[identity].clear();
            registrations[identity].status_text.clear();
        }
        // Text 12 is the label used throughout; 999 is left unset and stands for a missing text,
        // which expands to nothing.
        lang_set(12, "Twelve");
        // The status page's words, as the English file has them.
        const char* const status_words[] = {
            "Registered", "renews in", "Refused", "Not registered", "tries again in", "min",    "s",
            "Handset",    "dialling",  "calling", "ringing",        "talking",        "on hold"};
        // The words take consecutive numbers in the order of the array, from 441 for "Registered"
        // to 453 for "on hold", so inserting a word in the middle would shift all that follow.
        int number = 441;
        for (const char* word : status_words) lang_set(number++, word);
        lang_set(459, "No answer");
        lang_set(80, "Extra handset");
        session.id = "s";
    }

    // Expands a template as a page of a logged-in user (or of a reader without a session).
    std::string expand(const std::string& text, bool with_session = true) {
        http_request& request = connection();
        // The session is lent for one expansion only and taken back below, so the connection does
        // not keep a pointer to a member of a finished test.
        request.session = with_session ? &session : nullptr;
        // A condition left open by an earlier template would otherwise hide the start of this one.
        request.suppress_count = 0;
        request.body.clear();
        request.filter_file(str(text));
        request.session = nullptr;
        return to_string(request.body);
    }

    // A variable that was never set reads as an empty string, so a check against "" cannot tell
    // the two apart.
    std::string variable(const char* name) {
        const str* value = session.variables.lookup(name);
        return value ? to_string(*value) : "";
    }

    http_session session;
};

struct expansion_case {
    const char* page;
    const char* expected;
};

TEST_F(template_test, pages_expand_their_commands_conditions_and_variables) {
    // Commands in a hidden part do not run, so b stays unset in the fifth row. Variable names
    // depend on case: $line gives its value, while $Line leaves just the word. An unclosed command
    // and the braces of a script stay as they are. The sel command changes its whole attribute, to
    // a bare selected or to nothing, and loading a name that is no setting empties the variable.
    const expansion_case cases[] = {
        {"a{ssi set x 1}{ssi if x 1}b{ssi fi x 1}{ssi if x 2}c{ssi fi x 2}d", "abd"},
        {"{ssi set line 3}<{ssi ifn line 3}hidden{ssi fin line 3}>", "<>"},
        {"{ssi set line 4}<{ssi ifn line 3}shown{ssi fin line 3}>", "<shown>"},
        {"{ssi set a 1}{ssi if a 1}1{ssi if a 2}2{ssi fi a 2}3{ssi fi a 1}4", "134"},
        {"{ssi if a 2}{ssi set b 9}{ssi fi a 2}[{ssi var b}]", "[]"},
        {"{ssi set line 4}{ssi set filter $line}{ssi var filter}", "4"},
        {"{ssi set v $Line}{ssi var v}", "Line"},
        {"{ssi set v a$b}{ssi var v}", "a"},
        {"{lng 12}|{lng 999}|{lng  12 }", "Twelve||Twelve"},
        {"function f() { return {a: 1}; }", "function f() { return {a: 1}; }"},
        {"x{ssi no_such_command}y", "xy"},
        {"a{ssi set x 1", "a{ssi set x 1"},
        {"a{lng 12", "a{lng 12"},
        {"a{ssi if x 1}b{lng 12}c}d", "ac}d"},
        {"<option value=\"80\" selected=\"{ssi sel http_port 80}\">", "<option value=\"80\" selected>"},
        {"<option value=\"81\" selected=\"{ssi sel http_port 81}\">", "<option value=\"81\">"},
        {"{ssi set x <b>\n}{ssi var-html x}|{ssi var-input x}", "&#60;b&#62;|&#60;b&#62;"},
        {"{ssi set v 5}{ssi load v}[{ssi var v}]{ssi load http_port}{ssi var http_port}", "[]80"},
    };
    for (const expansion_case& test : cases) {
        // Variables set by one row would otherwise decide the conditions of the next.
        session.variables.clear();
        EXPECT_EQ(expand(test.page), test.expected) << test.page;
    }
}

TEST_F(template_test, without_a_session_conditions_and_variables_do_nothing_but_the_identity_shows) {
    base_firmware = "<b>1.2</b>";
    // Without a session there are no variables to test, so the conditions are ignored and both
    // parts show.
    EXPECT_EQ(expand("a{ssi set x 1}{ssi if x 1}b{ssi fi x 1}{ssi if x 2}c{ssi fi x 2}d", false), "abcd");
    EXPECT_EQ(expand("[{ssi var x}{ssi uptime}{ssi input-str base_name 1}]", false), "[]");
    // The identity is still shown to such a reader, and it is escaped because the firmware text
    // may hold markup.
    EXPECT_EQ(expand("{ssi version}", false), "SIP=9.1.70 DCM=&#60;b&#62;1.2&#60;/b&#62;");

    rfpi = from_hex("3F2A1B0C9D");
    // The same through a real request: the status file is readable without a login, rfpi is filled
    // in, and regstat leaves nothing behind.
    write("status.xml", "<s r=\"{ssi rfpi}\">{ssi if x 1}shown{ssi fi x 1}{ssi regstat 1}</s>");
    const std::string reply = exchange(get("/status.xml"));
    EXPECT_THAT(reply, HasSubstr("<s r=\"3F2A1B0C9D\">shown</s>"));
}

TEST_F(template_test, an_unknown_command_is_logged_once_and_only_with_a_session) {
    const int before = log_len();
    // The reader gets no trace of the command, and without a session the log gets none either, so
    // anonymous requests cannot fill it.
    EXPECT_EQ(expand("{ssi frobnicate now}", false), "");
    EXPECT_EQ(log_len(), before);
    // In a hidden part the command is never looked at, so it is not reported as unknown.
    EXPECT_EQ(expand("{ssi if x 1}{ssi frobnicate now}{ssi fi x 1}"), "");
    EXPECT_EQ(log_len(), before);
    EXPECT_EQ(expand("{ssi frobnicate now}"), "");
    // Stops the test if nothing was logged, since the next line reads the newest entry by its
    // index.
    ASSERT_EQ(log_len(), before + 1);
    EXPECT_THAT(to_string(get_log_html(log_len() - 1)), HasSubstr("Unknown SSI command frobnicate"));
}

TEST_F(template_test, included_files_expand_in_place_but_never_from_outside_the_web_folder) {
    write("part.htm", "[{ssi var x}{lng 12}]");
    write("self.htm", "s{ssi file self.htm}");
    // The outside file really exists beside the web folder, so an empty result means that the path
    // was refused and not that nothing was found.
    std::filesystem::create_directories(folder.parent_path() / "outside");
    str("secret").write_file(str((folder.parent_path() / "outside" / "o.htm").string()));
    // The included text sees the variables of the page around it, so x set before the command
    // shows as 7 inside.
    EXPECT_EQ(expand("{ssi set x 7}a{ssi file part.htm}b"), "a[7Twelve]b");
    EXPECT_EQ(expand("a{ssi if x 1}{ssi file part.htm}{ssi fi x 1}b"), "ab");
    EXPECT_EQ(expand("a{ssi file missing.htm}b"), "ab");
    EXPECT_EQ(expand("a{ssi file ../outside/o.htm}{ssi file /etc/passwd}b"), "ab");
    // A file that includes itself must come to an end: seven copies are expanded and the next
    // include gives nothing.
    EXPECT_EQ(expand("{ssi file self.htm}"), "sssssss");
    // This folder is a neighbour of the web folder and not part of it, so the test removes it
    // itself.
    std::filesystem::remove_all(folder.parent_path() / "outside");
}

TEST_F(template_test, a_page_with_a_session_is_expanded_when_served) {
    write("page.htm", "<p>{ssi set x hi}{ssi var x} {lng 12}</p>");
    // Uses a session from a real login rather than the fixture's, so the whole way from the cookie
    // to the expanded page is covered.
    const std::string cookie = login();
    const std::string reply = exchange(get("/page.htm", cookie));
    EXPECT_THAT(reply, HasSubstr("<p>hi Twelve</p>"));
}

TEST_F(template_test, setting_inputs_show_values_escaped_masked_and_disabled_where_read_only) {
    base_name = "a\"b<c>";
    // The "R" makes the setting read-only, which shows below as a disabled input with the
    // provisioned 81.
    settings.set_provision("http_port", "81", "R", "");
    EXPECT_EQ(
        expand("{ssi input-str base_name 12}"),
        "<TD>Twelve:&nbsp;</TD><TD><INPUT type=\"text\" name=\"base_name\" value=\"a&#34;b&#60;c&#62;\" "
        "></TD>");
    EXPECT_EQ(expand("{ssi input-int http_port 12 wide}"),
              "<TD>Twelve:&nbsp;</TD><TD><INPUT class=\"wide\" type=\"text\" name=\"http_port\" value=\"81\" "
              "disabled></TD>");
    // The mask has ten stars although the password has six characters, so its length does not show
    // either.
    EXPECT_EQ(expand("{ssi input-str-idx http_password}"),
              "<INPUT type=\"text\" name=\"http_password\" value=\"**********\" >");
    EXPECT_THAT(expand("{ssi input-pass http_password 12 placeholder}"),
                HasSubstr("type=\"password\" name=\"http_password\" value=\"**********\" >"));
    // With the value false the second radio button is the checked one; the missing text 999 leaves
    // its label empty.
    telnet_enabled = false;
    EXPECT_EQ(
        expand("{ssi input-bool telnet_enabled 12 12 999}"),
        "<TD>Twelve:&nbsp;</TD><TD><INPUT type=\"radio\" value=\"true\" name=\"telnet_enabled\" >Twelve "
        "<INPUT type=\"radio\" value=\"false\" name=\"telnet_enabled\" checked ></TD>");
}

TEST_F(template_test, selection_lists_mark_the_current_value) {
    http_port = 10;
    // An item is either text and value around a colon or one word for both: "Ten:10" shows Ten and
    // sends 10. The item equal to the current value is marked.
    EXPECT_EQ(expand("{ssi input-intl http_port narrow 12 5:5 Ten:10 20}"),
              "<TD>Twelve:&nbsp;</TD><TD><SELECT  name=\"http_port\" class=\"narrow\"><OPTION "
              "value=\"5\">5</OPTION>"
              "<OPTION value=\"10\" selected>Ten</OPTION><OPTION value=\"20\">20</OPTION></SELECT></TD>");
    // In these items the value comes first and a language number follows: "5=12" sends 5 and shows
    // Twelve. What follows the slash after the setting's name becomes the onchange function.
    EXPECT_EQ(expand("{ssi input-inum http_port/changed 5=12 10=12}"),
              "<SELECT  name=\"http_port\" onchange=\"changed()\"><OPTION value=\"5\">Twelve</OPTION>"
              "<OPTION value=\"10\" selected>Twelve</OPTION></SELECT>");
    base_name = "b";
    EXPECT_EQ(expand("{ssi input-enum base_name 12/ a=12 b=999}"),
              "<TD>Twelve:&nbsp;</TD><TD><SELECT  name=\"base_name\"><OPTION value=\"a\">Twelve</OPTION>"
              "<OPTION value=\"b\" selected></OPTION></SELECT></TD>");
}

// Every identity's page is one template with the identity in "line".
TEST_F(template_test, the_identities_share_their_templates) {
    for (int line = 1; line <= identity_count; ++line) {
        user_name[line - 1] = str::sprintf("name%d", line);
        session.variables["line"] = str(line);
        // $line is replaced inside the setting's name before the setting is looked up, so one
        // template serves all identities.
        EXPECT_EQ(expand("{ssi input-str user_name$line 12}"),
                  "<TD>Twelve:&nbsp;</TD><TD><INPUT type=\"text\" name=\"user_name" + std::to_string(line) +
                      "\" value=\"name" + std::to_string(line) + "\" ></TD>");
    }
}

TEST_F(template_test, hostile_outside_text_shows_as_text) {
    registrations[1].status_text = "403 <script>alert(1)</script>";
    reg_handsets[0].ipui = "<i>\"x";
    reg_handsets[0].logged = 1;
    identities[0].group_names[0] = "<b>friends</b>";
    rss_list[0][0] = {"<feed>", "http://x/?a=<b>"};
    dns_services.add_cache("<img src=x>.example", "192.0.2.1", 60, dns_a);
    session.variables["line"] = "1";
    // The call is an outgoing one, so the status line takes the other party from the To header of
    // its own request.
    calls[7].dialog_request().to = from_to_spec(str("\"<script>x</script>\" <sip:bob@192.0.2.20>"));
    calls[7].pd.set_state(call::state_invite_sent);
    // All lists go into one page, with bars between them, so that the checks below can also tell
    // where a text stands.
    const std::string page = expand("{ssi regstat 2}|{ssi hsstat 1 12 12}|{ssi input-cgroup line group}|"
                                    "{ssi list_handsets}|{ssi rss-list}|{ssi adrbook line}|{ssi dnscache}|"
                                    "{ssi callstat 8}");
    // Cache and call are put back right after the expansion, before any check, because they are
    // global.
    dns_services.clear();
    calls[7].dialog_request().to = from_to_spec();
    calls[7].pd.set_state(call::state_free);
    EXPECT_THAT(page, Not(HasSubstr("<script>")));
    EXPECT_THAT(page, Not(HasSubstr("<i>")));
    EXPECT_THAT(page, Not(HasSubstr("<b>")));
    EXPECT_THAT(page, Not(HasSubstr("<feed>")));
    EXPECT_THAT(page, Not(HasSubstr("<img src=x>")));
    EXPECT_THAT(page, HasSubstr("192.0.2.1"));
    EXPECT_THAT(page, HasSubstr("403 &#60;script&#62;alert(1)&#60;/script&#62;|"));
    EXPECT_THAT(page, HasSubstr("Twelve IPUI=&#60;i&#62;\"x|"));
    // The same text is escaped in two ways: in the attribute the quote must become &#34; or it
    // would end the value, while between tags it may stay.
    EXPECT_THAT(page, HasSubstr("<option value=\"&#60;i&#62;&#34;x\" >&#60;i&#62;\"x</option>"));
    EXPECT_THAT(page, HasSubstr(">&#60;b&#62;friends&#60;/b&#62;</OPTION>"));
    EXPECT_THAT(page, HasSubstr("|&#60;script&#62;x&#60;/script&#62; (bob), calling, 0:00"));
}

TEST_F(template_test, status_numbers_out_of_range_show_nothing) {
    registrations[0].status_text = "200 OK";
    // The numbers start at 1, so 0 is below each table. 10 is beyond the identities and handsets,
    // and 9 is beyond the calls.
    EXPECT_EQ(
        expand("{ssi regstat 0}{ssi regstat 10}{ssi hsstat 0 1 2}{ssi hsstat 10 1 2}{ssi configured_hs 0}"
               "{ssi configured_hs 10}{ssi callstat 0}{ssi callstat 9}"),
        "");
    // The lowest valid number does answer. The second command is blank only because the handset is
    // not logged in and its text for that case is the missing 999.
    EXPECT_EQ(expand("{ssi regstat 1}|{ssi hsstat 1 12 999}"), "200 OK|");
}

// Gives a moment in the past by adding a negative number of ticks to the current time.
rtimestamp seconds_ago(int seconds) {
    rtimestamp then = rtimestamp::now();
    then += -rtimestamp::s2ticks(seconds);
    return then;
}

TEST_F(template_test, the_status_page_says_registrations_in_words) {
    registration& entry = registrations[0];
    struct {
        int registered_s, code, renewal_s;
        // 1620 s are shown as 27 min, while 45 s stay in seconds. A refusal shows its code and no
        // retry time even though a retry is due, and code 408 is put as "No answer".
        const char* shown;
    } const cases[] = {
        {3600, 200, 1620, "Registered, renews in 27 min"},
        {3600, 200, 0, "Registered"},
        {0, 401, 60, "Refused (401)"},
        {0, 408, 60, "No answer"},
        {0, 0, 45, "Not registered, tries again in 45 s"},
        {0, 0, 0, "Not registered"},
    };
    for (const auto& one : cases) {
        entry.set_registered_until(one.registered_s, one.code, one.code ? "Reason" : "");
        // With no code there must be no status text either, or the text of the row before could
        // decide the words.
        if (!one.code) entry.status_text.clear();
        if (one.renewal_s)
            entry.set_next_registration(one.renewal_s);
        else
            entry.renewal_timer.clear();
        EXPECT_EQ(expand("{ssi regtext 1}"), one.shown) << one.shown;
    }
    // Takes back the registration and its timer, which are global and would run on into other
    // tests.
    entry.set_registered_until(0);
    entry.renewal_timer.clear();
}

TEST_F(template_test, the_status_page_lists_live_calls_in_words) {
    call& record = calls[0];
    record.flags.incoming = true;
    // For an incoming call the other party is the caller, taken from the From header.
    record.invite_response().from = from_to_spec(str("\"Alice\" <sip:102@192.0.2.20>;tag=a"));
    struct {
        call::possible_states state;
        int handset, seconds;
        bool held;
        // Handset indexes count from 0, so 2 is shown as "Handset 3", and -1 means that no handset
        // has the call yet. 83 s read as 1:23, and 3723 s are 3600 + 2*60 + 3, hence 1:02:03.
        // Being held replaces "talking".
        const char* shown;
    } const cases[] = {
        {call::state_free, 0, 0, false, ""},
        {call::state_ringing, -1, 5, false, "Alice (102), ringing, 0:05"},
        {call::state_connected, 0, 83, false, "Handset 1: Alice (102), talking, 1:23"},
        {call::state_connected, 2, 3723, true, "Handset 3: Alice (102), on hold, 1:02:03"},
    };
    for (const auto& one : cases) {
        // Goes through the free state first, so that no row builds on the call state of the one
        // before.
        record.pd.set_state(call::state_free);
        record.pd.set_state(one.state);
        // Written after the state, so that a start time set by the state change cannot replace it.
        record.pd.started = seconds_ago(one.seconds);
        record.handset = one.handset;
        record.held = one.held;
        EXPECT_EQ(expand("{ssi callstat 1}"), one.shown) << one.shown;
    }
    record.pd.set_state(call::state_free);
    record.handset = -1;
    record.held = false;
    record.flags.incoming = false;
    record.invite_response().from = from_to_spec();
}

TEST_F(template_test, configured_handsets_are_named_by_their_slots) {
    reg_handsets[2].ipui = "AAAAAAAAAA";
    reg_handsets[4].ipui = "BBBBBBBBBB";
    user_ipui[0] = "AAAAAAAAAA";
    user_add_incoming_ipuis[0][0] = "BBBBBBBBBB";
    user_add_incoming_ipuis[0][1] = "CCCCCCCCCC";
    user_add_incoming_ipuis[0][3] = "AAAAAAAAAA";
    user_ipui[1] = "DDDDDDDDDD";
    // A is in slot index 2 and B in index 4, shown as 3 and 5. C is in no slot and gives 0, and
    // the second A is not repeated. The identity whose only handset has no slot and the one
    // without handsets both show a dash.
    EXPECT_EQ(expand("{ssi configured_hs 1}|{ssi configured_hs 2}|{ssi configured_hs 3}"), "3,5,0|-|-");
}

TEST_F(template_test, the_address_book_gives_a_full_row_then_short_ones) {
    lang_set(54, "Mobile");
    lang_set(55, "Office");
    lang_set(56, "Home");
    identities[1].group_names[1] = "Work";
    vcard card;
    card.set_name("Ann <A>");
    card.set_home_phone("123");
    card.set_cell_phone("456");
    // Groups count from 1 as well, so "2" is group_names[1], "Work".
    card.set_group("2");
    identities[1].book.entries.insert(card.get_key(), card);
    // A card without any number takes up no row, as the expected text below shows.
    vcard empty;
    empty.set_name("Nobody");
    identities[1].book.entries.insert(empty.get_key(), empty);
    session.variables["line"] = "2";
    // A link that starts with two slashes would lead to another host. In the result they are
    // reduced to one, and the quote and the space are percent-encoded so that they cannot break
    // out of the attribute.
    session.variables["filename"] = "//evil.example/book\" x.htm";
    // The first number gets the full row with position, name and buttons, and further numbers of
    // the same card get short rows. The values "2+1" and "2 1" name identity 2 and entry 1.
    EXPECT_EQ(
        expand("{ssi adrbook line}"),
        "<tr><td>1</td><td>Ann &#60;A&#62;</td><td>Home</td><td>Work</td><td>123</td><td>"
        "<a href=\"/evil.example/book%22%20x.htm?editadr=2+1\"><img src=\"img/edit.gif\" border=\"0\"/></a>"
        "<form method=\"post\" action=\"/evil.example/book%22%20x.htm\" class=\"row\" data-ask=\"\">"
        "<button type=\"submit\" name=\"deladr\" value=\"2 1\" class=\"icon\"><img src=\"img/delete.gif\" "
        "border=\"0\"/></button></form>\r\n"
        "<tr><td></td><td></td><td>Mobile</td><td>Work</td><td>456</td></tr>\r\n");
    session.variables["line"] = "0";
    EXPECT_EQ(expand("{ssi adrbook line}"), "");
}

TEST_F(template_test, the_feed_list_tells_whether_a_slot_is_free) {
    // Fills every slot of the third identity, so that none is free at first.
    for (int slot = 0; slot < rss_feed_count; ++slot) rss_list[2][slot] = {str::sprintf("f%d", slot), "u"};
    session.variables["line"] = "3";
    const std::string page = expand("{ssi rss-list}");
    EXPECT_EQ(variable("max_rss"), "true");
    EXPECT_EQ(variable("edit_rss"), "false");
    EXPECT_THAT(page,
                HasSubstr("<td>f9</td><td>u</td><td><form method=\"post\" action=\"rss3.htm\" class=\"row\">"
                          "<input type=\"hidden\" name=\"idx\" value=\"10\"><button type=\"submit\" "
                          "name=\"editrss\" value=\"3\""));
    EXPECT_THAT(page,
                HasSubstr("<form method=\"post\" action=\"rss3.htm\" class=\"row\" data-ask=\"\"><input "
                          "type=\"hidden\" name=\"idx\" value=\"10\"><button type=\"submit\" "
                          "name=\"delrss\" value=\"3\""));
    // An empty name alone makes the slot free, although its address is still there.
    rss_list[2][4].name.clear();
    // Expanded only for the variables that the command leaves in the session.
    expand("{ssi rss-list}");
    EXPECT_EQ(variable("max_rss"), "false");
    rss_edit_pending = true;
    rss_edit_slot = 7;
    expand("{ssi rss-list}");
    // The flag is global, so it is lowered before the checks.
    rss_edit_pending = false;
    EXPECT_EQ(variable("edit_rss"), "true");
    // While an edit is pending the list counts as full although slot 4 is still free.
    EXPECT_EQ(variable("max_rss"), "true");
    EXPECT_EQ(variable("editidx"), "7");
}

TEST_F(template_test, the_zone_list_marks_the_current_zone) {
    zone.zone_id = 0;
    std::string page = expand("{ssi list_zones 12}");
    // First and last match are the same when there is at most one; the next check proves that
    // there is one.
    EXPECT_EQ(page.find(" selected"), page.rfind(" selected"));
    EXPECT_THAT(page, HasSubstr("<option value=\"0\" selected>Twelve</option>\r\n"));
    zone.zone_id = 300;
    page = expand("{ssi list_zones 12}");
    EXPECT_EQ(page.find(" selected"), page.rfind(" selected"));
    EXPECT_THAT(page, HasSubstr("<option value=\"300\" selected>"));
}

TEST_F(template_test, the_handset_lists_offer_each_handset_and_mark_the_bound_ones) {
    const char* ipuis[] = {"1111111111", "2222222222", "3333333333", "4444444444", "5555555555"};
    // Uses every second slot, so the lists have to skip the empty ones in between.
    for (int slot = 0; slot < 5; ++slot) reg_handsets[slot * 2].ipui = ipuis[slot];
    session.variables["line"] = "1";
    // With no handset bound to the identity the blank choice is the selected one.
    EXPECT_THAT(expand("{ssi list_handsets}"),
                HasSubstr("<option value=\"\" selected=\"selected\"></option>"));
    user_ipui[0] = "3333333333";
    std::string page = expand("{ssi list_handsets}");
    EXPECT_THAT(page, HasSubstr("<option value=\"\"></option>\r\n"));
    EXPECT_THAT(page, HasSubstr("<option value=\"3333333333\"  selected>3333333333</option>"));
    EXPECT_EQ(page.find(" selected"), page.rfind(" selected"));

    user_add_incoming_ipuis[0][0] = "1111111111";
    user_add_incoming_ipuis[0][1] = "5555555555";
    page = expand("{ssi list_add_handsets_incoming}");
    int rows = 0;
    for (size_t at = page.find("<tr>"); at != std::string::npos; at = page.find("<tr>", at + 1)) ++rows;
    // Five handsets less the default one leave four that can be added, and each gets a row.
    EXPECT_EQ(rows, 4);
    // Row 2 has a bound handset, so its blank choice is not selected; row 4 has none, so there it
    // is. The names carry the row first and the identity last.
    EXPECT_THAT(page, HasSubstr("<tr><td>Extra handset: </td><td><select id=\"user_add_incoming2_ipuis1\" "
                                "name=\"user_add_incoming2_ipuis1\"><option value=\"\" ></option>"));
    EXPECT_THAT(page, HasSubstr("name=\"user_add_incoming4_ipuis1\"><option value=\"\" selected></option>"));
    // Indexes outside the identity table must give an empty answer instead of reading beyond it.
    EXPECT_EQ(count_logged_in_handset_ipuis(9), 0);
    EXPECT_EQ(collect_logged_in_handset_ipuis(-1, ""), "");
}

TEST_F(template_test, the_upkeep_leaves_the_other_handsets_in_order_without_gaps) {
    // The array has eight entries, so incoming_handset_count must not be larger than that.
    const char* before[] = {"A", "", "B", "A", "D", "", "", ""};
    for (int slot = 0; slot < incoming_handset_count; ++slot) user_add_incoming_ipuis[4][slot] = before[slot];
    user_ipui[4] = "D";
    // Removing the default D and then the second A leaves A, a gap, B and more gaps. Only then
    // does sorting close up the list to A, B; done earlier, it would leave the gaps made by the
    // other two.
    clear_default_ipui_from_incoming_ipuis(4);
    clear_duplicate_incoming_ipuis(4);
    sort_add_incoming_ipuis(4);
    EXPECT_EQ(user_add_incoming_ipuis[4][0], "A");
    EXPECT_EQ(user_add_incoming_ipuis[4][1], "B");
    for (int slot = 2; slot < incoming_handset_count; ++slot) EXPECT_EQ(user_add_incoming_ipuis[4][slot], "");
    // An identity index out of range has to be ignored.
    sort_add_incoming_ipuis(9);
}

} // namespace
