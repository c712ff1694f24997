/*
 * Sends forms to the web server as a logged-in admin and checks what they change in settings,
 * passwords, feeds, contacts, the packet capture, the time server and the reboot timer. Requests
 * carry the session cookie, and the reply is the requested page, rendered after the command has
 * run. Results are read from globals, from that page, or from the session's variables, where a
 * save or an upload leaves saved, refused and refusals. Much of this state is global and outlives
 * a test, so the fixture resets part of it and several tests put back what they touched.
 */
#include <filesystem>
#include <string>

#include <net/if.h>

#include "callhub/directory/identity_data.h"
#include "callhub/identity/handset.h"
#include "callhub/identity/registration.h"
#include "callhub/net/ntp/ntp_client.h"
#include "callhub/shell/provisioning/firmware/update.h"
#include "callhub/shell/settings/registry.h"
#include "callhub/shell/settings/setting_table.h"
#include "callhub/web/form_commands.h"
#include "callhub/web/packet_capture.h"
#include "callhub/web/rss_edit_state.h"
#include "tests/unit/callhub/web/web_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class form_test : public admin_test {
protected:
    // Feeds, the pending edit and the update flag are globals, so they are reset before the login.
    // The page result.htm prints three session variables with bars between them: "reboot||" means
    // that result was set and name and entry are empty.
    form_test() {
        for (int i = 0; i < identity_count; ++i) registrations[i].identity = i;
        for (auto& feeds : rss_list)
            for (rss_slot& feed : feeds) feed = {};
        rss_edit_pending = false;
        upgrade_active = false;
        write("result.htm", "<html>{ssi var result}|{ssi var name}|{ssi var entry}</html>");
        log_in();
    }
    // A timer left running would look like an accepted reboot to the next test.
    ~form_test() override { web_reboot_timer.clear(); }

    std::string post(const std::string& body, const std::string& page = "/result.htm") {
        return exchange(form_post(page, body, session));
    }

    // The header names the boundary alone; the body has to bring its own delimiter lines, with the
    // two leading dashes.
    std::string multipart(const std::string& boundary, const std::string& body) {
        return exchange("POST /result.htm HTTP/1.1\r\nCookie: session=" + session +
                        "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // An upload of the settings page, answered with the outcome page.
    std::string exchange_multipart(const std::string& file) {
        // The file comes first and the field that names the command last. A refusal of the whole
        // file begins with the file name given here, s.xml.
        const std::string body =
            "--b\r\nContent-Disposition: form-data; name=\"file_settings\"; filename=\"s.xml\"\r\n\r\n" +
            file + "\r\n--b\r\nContent-Disposition: form-data; name=\"settings\"\r\n\r\nUpload\r\n--b--";
        return exchange("POST /outcome.htm HTTP/1.1\r\nCookie: session=" + session +
                        "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // A session that no longer exists gives an empty text.
    std::string variable(const char* name) {
        const http_session* found = http_sessions.lookup(str(session));
        return found ? to_string(found->variables.get(name)) : "";
    }

    // Moves time by hand, so that a test can let timers run out without waiting.
    test_clock clock;
};

TEST_F(form_test, the_first_command_of_the_table_runs_and_the_page_comes_back) {
    // Reboot stands first in the form, yet save is the one that runs: the order of the command
    // table decides, not the order of the fields.
    const std::string saved = post("reboot=1&save=1&sip_port=5070");
    EXPECT_THAT(saved, StartsWith("HTTP/1.1 200 Ok"));
    EXPECT_FALSE(web_reboot_timer.active());
    EXPECT_EQ(settings.get_web("sip_port"), "5070");

    // An empty save field does not count as a command, so the table's walk goes on to reboot.
    const std::string rebooting = post("save=&reboot=1");
    EXPECT_THAT(rebooting, HasSubstr("<html>reboot||</html>"));
    EXPECT_EQ(web_reboot_timer.seconds(), 3);
    // Must stay below the three seconds, or the reboot would be due before the second request.
    clock.advance_s(2);
    post("reboot=1");
    EXPECT_EQ(web_reboot_timer.seconds(), 3); // a second request moves the reboot
}

// One save of two password pairs, pw1 with cf1 for user_pass1 and pw2 with cf2 for base_pin. The
// expected values are what is stored afterwards, starting from "old" and "7294".
struct password_case {
    const char* name;
    const char* form;
    const char* expected_user;
    const char* expected_pin;
};

// The pages show the mask for a stored password; leaving it keeps the password.
const password_case password_cases[] = {
    {"untouched", "pw1=**********&cf1=**********&pw2=**********&cf2=**********", "old", "7294"},
    {"cleared", "pw1=&cf1=&pw2=**********&cf2=**********", "", "7294"},
    {"changed", "pw1=new&cf1=new&pw2=5821&cf2=5821", "new", "5821"},
    // The radio module takes four digits: a PIN of five would be stored and never reach it.
    {"five digits", "pw1=new&cf1=new&pw2=12345&cf2=12345", "new", "7294"},
    {"unconfirmed", "pw1=new&cf1=other&pw2=9999&cf2=9999", "old", "9999"},
    // An unconfirmed empty field changes nothing, and the walk goes on past it.
    {"first empty", "pw1=&cf1=x&pw2=9999&cf2=9999", "old", "9999"},
    {"first cleared", "pw1=&cf1=&pw2=9999&cf2=9999", "", "9999"},
};

TEST_F(form_test, password_fields_keep_clear_or_change_the_stored_passwords) {
    for (const password_case& c : password_cases) {
        SCOPED_TRACE(c.name);
        bool changed = false;
        // Set anew for each case, since the case before may have changed both.
        settings.set_web("user_pass1", "old", changed);
        settings.set_web("base_pin", "7294", changed);
        // The passwords field says what belongs together, in three lists joined by plus signs: the
        // entry fields, their confirmations and the settings they fill. Within a list colons
        // separate the names, and position links them, so pw1, cf1 and user_pass1 form one row.
        post(std::string("save=1&passwords=pw1:pw2+cf1:cf2+user_pass1:base_pin&") + c.form);
        EXPECT_EQ(to_string(user_pass[0]), c.expected_user);
        EXPECT_EQ(to_string(base_pin), c.expected_pin);
        // The file is checked as well, so a PIN changed in memory alone would not pass, nor a
        // refused one that reached the file.
        EXPECT_THAT(to_string(str::read_file(settings_file_path())),
                    HasSubstr(std::string(">") + c.expected_pin + "</base_pin>"));
    }
}

TEST_F(form_test, the_feed_forms_fill_free_slots_edit_a_chosen_one_and_close_up_on_delete) {
    // The form counts identities from 1 and rss_list from 0, so reregister=2 fills rss_list[1].
    // Without an edit pending, each save takes the first free slot: X, Y and Z go to 0, 1 and 2.
    post("save=1&reregister=2&user_rss_name=X&user_rss_url=http://x");
    post("save=1&reregister=2&user_rss_name=Y&user_rss_url=http://y");
    post("save=1&reregister=2&user_rss_name=Z&user_rss_url=http://z");
    EXPECT_EQ(variable("saved"), "true");
    // Identity 10 does not exist. The save is refused with the text about a free slot, and
    // identity 2 keeps its three feeds.
    post("save=1&reregister=10&user_rss_name=W&user_rss_url=http://w");
    EXPECT_EQ(variable("saved"), "false");
    EXPECT_EQ(variable("refusals"), "user_rss_url: no free feed slot for it");
    EXPECT_EQ(to_string(rss_list[1][2].name), "Z");
    EXPECT_TRUE(rss_list[1][3].name.empty());

    // Loads the second feed into the session's variables for the page and sets rss_edit_pending.
    // While that is set, a save goes to the slot in editidx instead of a free one; the save then
    // clears it.
    post("editrss=2&idx=2");
    EXPECT_TRUE(rss_edit_pending);
    EXPECT_EQ(variable("user_rss_url"), "http://y");
    post("save=1&reregister=2&editidx=2&user_rss_name=Y2&user_rss_url=http://y2");
    EXPECT_FALSE(rss_edit_pending);
    EXPECT_EQ(to_string(rss_list[1][1].url), "http://y2");

    // Deleting slot 2 of X, Y2, Z moves Z down, so that used slots stay together at the front and
    // the free ones follow.
    post("delrss=2&idx=2");
    EXPECT_EQ(to_string(rss_list[1][0].name), "X");
    EXPECT_EQ(to_string(rss_list[1][1].name), "Z");
    EXPECT_TRUE(rss_list[1][2].name.empty());

    // An edit of an invalid slot still holds the next save to "editidx".
    post("editrss=2&idx=11");
    post("save=1&reregister=2&editidx=3&user_rss_name=V&user_rss_url=http://v");
    EXPECT_EQ(to_string(rss_list[1][2].name), "V");
}

TEST_F(form_test, the_capture_forms_start_and_stop_it_and_pages_show_its_state) {
    // The page prints whether a capture runs, then the number of packets and of bytes held: one
    // packet of 100 bytes reads as "1 100".
    write("capture.htm", "<html>{ssi load pcap}{ssi var pcap} {ssi pcap_number} {ssi pcap_size}</html>");
    pcap_buffer.clear();
    // Stands for the rest of an earlier capture. Starting a new one must empty the buffer, hence
    // the two zeros on the page.
    pcap_buffer.add(str('x', 100));
    EXPECT_THAT(post("start_pcap=1", "/capture.htm"), HasSubstr("<html>true 0 0</html>"));
    EXPECT_GE(pcap_socket, 0);
    pcap_buffer.add(str('x', 100));
    // Stopping closes the socket but keeps the packets, so that they can still be counted on the
    // page.
    EXPECT_THAT(post("stop_pcap=1", "/capture.htm"), HasSubstr("<html>false 1 100</html>"));
    EXPECT_EQ(pcap_socket, -1);
    pcap_buffer.clear();
}

// The interface that the bring-up chose is the one captured on; before it chose, the platform's.
TEST_F(form_test, the_capture_binds_the_interface_in_use) {
    // The index is a global, so it is put back at the end.
    const int chosen = default_interface_index;
    default_interface_index = 0;
    EXPECT_TRUE(pcap_init());
    default_interface_index = static_cast<int>(if_nametoindex("lo"));
    EXPECT_TRUE(pcap_init());
    default_interface_index = 99999; // an interface that has gone
    EXPECT_FALSE(pcap_init());
    // The call before had opened a socket; a failed start must not leave that one or a new one
    // behind.
    EXPECT_EQ(pcap_socket, -1);
    default_interface_index = chosen;
}

TEST_F(form_test, pin_prompt_turns_on_with_zero) {
    // The field has the opposite sense of the variable: 0 stores true and 1 stores false.
    post("save=1&pin_change_prompt=0");
    EXPECT_TRUE(pin_change_prompt);
    post("save=1&pin_change_prompt=1");
    EXPECT_FALSE(pin_change_prompt);
}

// Both the network save and the time page ask the configured time server again, on slot 0.
TEST_F(form_test, a_network_save_and_the_time_page_restart_the_time_server) {
    post("save=1&network=1&ntp_server=127.0.0.1");
    EXPECT_TRUE(reboot_required);
    EXPECT_EQ(to_string(ntp[0].server), "127.0.0.1");
    EXPECT_TRUE(ntp[0].timer.active());

    // Emptied by hand, so that a server found here later can only come from the requests below.
    ntp[0].server.clear();
    ntp[0].timer.clear();
    write("time.htm", "<html>{ssi reset_time}</html>");
    post("save=1&ntp_server=127.0.0.2");
    EXPECT_TRUE(ntp[0].server.empty()); // a save without "network" leaves it
    // This post has no fields and so runs no command; rendering the page's reset_time is what
    // starts the query, with the address saved just before.
    post("", "/time.htm");
    EXPECT_EQ(to_string(ntp[0].server), "127.0.0.2");
    EXPECT_TRUE(ntp[0].timer.active());
    // Slot 0 and reboot_required are globals: the query is stopped, its socket dropped and the
    // flag cleared for the tests that follow.
    ntp[0].timer.clear();
    ntp[0].socket.reset();
    reboot_required = false;
}

// The time page sends every field of the rule back: after a preset chose "last Sunday" (week 8), a save of
// the page refuses nothing.
TEST_F(form_test, the_time_page_saves_again_what_a_preset_filled_in) {
    write("outcome.htm", "{ssi var saved}|{ssi var refused}|{ssi var-html refusals}{ssi set saved}"
                         "{ssi set refused}{ssi set refusals}");
    for (const char* preset : {"329", "301", "335"}) {
        SCOPED_TRACE(preset);
        post(std::string("save=1&time=1&zone_id=") + preset, "/outcome.htm");
        // Builds the form from what the preset has stored, as the page would send it. A preset
        // value that the save's own checks do not accept then shows up as a refusal.
        std::string form = "save=1&time=1";
        for (const auto& [key, entry] : settings.entries())
            if (key.starts_with("dst_") || key == "gmt_offset" || key == "zone_id")
                form += "&" + to_string(key) + "=" + to_string(settings.get_web(key));
        // Without a week 8 among the fields, the save below would prove nothing about it.
        EXPECT_THAT(form, HasSubstr("week_of_month=8"));
        EXPECT_THAT(post(form, "/outcome.htm"), HasSubstr("\r\n\r\ntrue|false|"));
    }
}

TEST_F(form_test, an_update_during_an_update_is_answered_false) {
    // The flag alone makes the server see an update in progress; no download has to run for this
    // test.
    upgrade_active = true;
    const std::string reply = post("update=1&url=http://example.invalid/fw.bin");
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Bad Request"));
    // The error status still comes with the requested page, which shows false as the result.
    EXPECT_THAT(reply, HasSubstr("<html>false||</html>"));
}

TEST_F(form_test, the_loop_test_answers_its_page_after_three_seconds_without_the_module) {
    // Nothing is sent at first, because the connection is held for the module's answer. When none
    // has come after three seconds, the held connection gets its page with the result 0.
    EXPECT_EQ(post("pcm_test=1"), "");
    EXPECT_TRUE(connection().awaiting_result);
    clock.advance_s(3);
    EXPECT_THAT(to_string(connection().output), HasSubstr("<html>0||</html>"));
}

// A picture on any page that an office PC opens can make a GET, with the factory password in it too.
TEST_F(form_test, credentials_only_log_in_and_commands_that_change_the_base_need_a_post) {
    const str port = settings.get_web("sip_port");
    // One set of fields that holds a login, a save and a reboot. The login has to work and the
    // other two must have no effect.
    const std::string attack = "username=admin&password=secret&save=1&sip_port=5099&reboot=1";
    const std::string logged_in = exchange(get("/index.htm?" + attack));
    EXPECT_THAT(logged_in, HasSubstr("Set-Cookie: session="));
    EXPECT_THAT(logged_in, HasSubstr("<html>index</html>"));
    // Even as a POST with a valid session, a request that carries credentials only logs in,
    // whichever page it asks for.
    exchange(form_post("/index.htm", attack, session));
    exchange(form_post("/result.htm", attack, session));
    // These two carry no credentials; here it is the GET that keeps the commands from running.
    exchange(get("/result.htm?save=1&sip_port=5099", session));
    exchange(get("/result.htm?reboot=1", session));
    EXPECT_EQ(settings.get_web("sip_port"), port);
    EXPECT_FALSE(web_reboot_timer.active());

    post("adrbook=Save&handset=3&name=Ann&home=1");
    // The value 3+1 means entry 1 of handset 3. Showing an entry changes nothing and is allowed by
    // GET, while deleting the same entry is not, so the book still has its one contact.
    EXPECT_THAT(exchange(get("/result.htm?editadr=3+1", session)), HasSubstr("<html>|Ann|1</html>"));
    exchange(get("/result.htm?deladr=3+1", session));
    EXPECT_EQ(identities[2].book.entries.size(), 1);

    // The same value goes through by POST, which shows that it was the way of sending that stopped
    // it before.
    post("save=1&sip_port=5099");
    EXPECT_EQ(settings.get_web("sip_port"), "5099");
}

// Header lines added to a reboot form, and whether the form must be turned away.
struct origin_case {
    const char* headers;
    bool refused;
};

// The host and port of Origin, or of Referer where there is no Origin, must equal the Host header.
// Upper and lower case do not matter, but another port does, and so does a longer name that merely
// begins with the host. A host name in the path of a Referer counts for nothing. With neither
// header, the form is accepted.
const origin_case origin_cases[] = {
    {"Host: 192.0.2.5:8080\r\nOrigin: http://192.0.2.5:8080\r\n", false},
    {"Host: Base.example\r\nReferer: http://base.example/dect.htm?x=1\r\n", false},
    {"", false}, // a script, not a page
    {"Host: 192.0.2.5\r\nOrigin: http://evil.example\r\n", true},
    {"Host: 192.0.2.5\r\nOrigin: null\r\n", true},
    {"Host: base.example\r\nOrigin: http://base.example.evil.example\r\n", true},
    {"Host: base.example:8080\r\nOrigin: http://base.example:8081\r\n", true},
    {"Host: 192.0.2.5\r\nReferer: http://evil.example/192.0.2.5\r\n", true},
    {"Origin: http://192.0.2.5\r\n", true}, // no Host to compare with
};

TEST_F(form_test, a_form_from_another_site_is_refused) {
    for (const origin_case& test : origin_cases) {
        SCOPED_TRACE(test.headers);
        // A reboot accepted in the case before would otherwise be taken for one of this case.
        web_reboot_timer.clear();
        const std::string reply = exchange(form_post("/result.htm", "reboot=1", session, test.headers));
        EXPECT_EQ(web_reboot_timer.active(), !test.refused);
        EXPECT_EQ(reply.starts_with("HTTP/1.1 403 Forbidden"), test.refused);
    }
}

TEST_F(form_test, address_book_forms_add_change_show_and_delete_entries) {
    // The key of an entry ignores case, so "ann" updates Ann's entry instead of adding a second.
    // Handset 10 does not exist, and Bob is stored nowhere.
    post("adrbook=Save&handset=3&name=Ann&home=1&cell=2&office=3&group=1");
    post("adrbook=Save&handset=3&name=ann&home=11&cell=2&office=3&group=2");
    post("adrbook=Save&handset=10&name=Bob&home=1");
    adrbook& book = identities[2].book;
    ASSERT_EQ(book.entries.size(), 1);
    EXPECT_EQ(to_string(book.entries.begin()->value.get_home_phone()), "11");

    // The numbers and the group are those of the second save, but the name keeps the spelling of
    // the first.
    EXPECT_THAT(post("editadr=3+1"), HasSubstr("<html>|Ann|1</html>"));
    EXPECT_EQ(variable("group"), "2");
    post("deladr=3+1");
    EXPECT_EQ(book.entries.size(), 0);

    for (int i = 0; i < adrbook::max_entries; ++i) {
        vcard card;
        card.set_name(str::sprintf("n%d", i));
        book.entries.insert(card.get_key(), card);
    }
    // The book is full now. A save is refused then even for a name it already has, so n1 keeps its
    // empty home number.
    post("adrbook=Save&handset=3&name=n1&home=99");
    EXPECT_TRUE(book.entries.lookup(str("n1"))->get_home_phone().empty());
}

TEST_F(form_test, a_vcard_upload_and_the_upload_of_settings_work_through_multipart_bodies) {
    const std::string vcf =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carl\r\nN:Carl\r\nTEL;TYPE=HOME:555\r\nEND:VCARD\r\n";
    multipart(
        "XyZ",
        "--XyZ\r\nContent-Disposition: form-data; name=\"handset\"\r\n\r\n4\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"vcard\"; filename=\"c.vcf\"\r\n"
        "Content-Type: text/vcard\r\n\r\n" +
            vcf +
            "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"adrbook\"\r\n\r\nUpload\r\n--XyZ--\r\n");
    EXPECT_EQ(identities[3].book.entries.size(), 1);
    EXPECT_EQ(variable("saved"), "true");
    EXPECT_EQ(variable("refused"), "false");

    // A card without a number is not stored, and the page names it beside what was.
    for (const bool with_number : {true, false}) {
        SCOPED_TRACE(with_number);
        // The first round has a usable card beside Dora's, the second has only hers. The variable
        // saved tells whether something was stored and refused whether something was left out, so
        // both can be true at once.
        const std::string cards =
            std::string(with_number ? "BEGIN:VCARD\r\nFN:Ida\r\nTEL:556\r\nEND:VCARD\r\n" : "") +
            "BEGIN:VCARD\r\nFN:Dora <b>\r\nEMAIL:d@example.com\r\nEND:VCARD\r\n";
        multipart(
            "XyZ",
            "--XyZ\r\nContent-Disposition: form-data; name=\"handset\"\r\n\r\n4\r\n"
            "--XyZ\r\nContent-Disposition: form-data; name=\"vcard\"; filename=\"d.vcf\"\r\n\r\n" +
                cards +
                "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"adrbook\"\r\n\r\nUpload\r\n--XyZ--\r\n");
        EXPECT_EQ(variable("saved"), with_number ? "true" : "false");
        EXPECT_EQ(variable("refused"), "true");
        EXPECT_EQ(variable("refusals"), "Contact \"Dora <b>\": no number");
        // Keys are the names in lower case, so that is how the card has to be looked for.
        EXPECT_FALSE(identities[3].book.entries.contains("dora <b>"));
    }
    // Ida came in with the first round, and the second one, which stored nothing, left her in
    // place.
    EXPECT_EQ(identities[3].book.search("556"), "Ida");

    // A file without any card is refused under its file name, unlike a card without a number,
    // which is refused under the contact's name.
    multipart("XyZ",
              "--XyZ\r\nContent-Disposition: form-data; name=\"handset\"\r\n\r\n4\r\n"
              "--XyZ\r\nContent-Disposition: form-data; name=\"vcard\"; filename=\"c.txt\"\r\n\r\nno card\r\n"
              "--XyZ\r\nContent-Disposition: form-data; name=\"adrbook\"\r\n\r\nUpload\r\n--XyZ--\r\n");
    EXPECT_EQ(variable("saved"), "false");
    EXPECT_EQ(variable("refusals"), "c.txt: it holds no vCard");

    bool changed = false;
    settings.set_web("user_pass1", "kept", changed);
    // Provisions the port with permission "R", read-only. The upload below tries to change both
    // the value and the permission, and neither may move.
    settings.set_provision("http_port", "80", "R", "");
    std::string xml = to_string(settings.serialize(false)); // as settings.xml downloads: passwords masked
    // Both patterns must occur in the text, since replace throws when find has found nothing. The
    // first match is the one edited, so no setting before http_port may have the value 80.
    xml.replace(xml.find(">80<"), 4, ">8080<");
    xml.replace(xml.find("perm=\"R\""), 8, "perm=\"RW\"");
    multipart(
        "b", "--b\r\nContent-Disposition: form-data; name=\"file_settings\"; filename=\"s.xml\"\r\n\r\n" +
                 xml + "\r\n--b\r\nContent-Disposition: form-data; name=\"settings\"\r\n\r\nUpload\r\n--b--");
    // The file carried the mask in place of the password, and as in a form the mask means
    // unchanged.
    EXPECT_EQ(to_string(user_pass[0]), "kept");
    EXPECT_EQ(http_port, 80);
    EXPECT_EQ(settings.get_permission("http_port"), perm_read_only);
}

// What a save or an upload tells its page: the page shows the outcome once, and the next page is clean.
struct outcome_case {
    const char* name;
    std::string form; // a urlencoded save, or the content of an uploaded file
    bool upload;
    const char* outcome; // saved|stored|refused|refusals
};

// The second field lists the settings that changed, not all that were sent: the good save sends
// three and names two. A longer list becomes a count, as in the large upload, which sends seven
// and reports 6 changes. A refused value does not stop the others, but a file that is not
// well-formed is dropped whole, including the sip_port that came before the error.
const outcome_case outcome_cases[] = {
    {"a good save", "save=1&ring_duration=30&sip_port=5071&tos_sip=160", false,
     "true|ring_duration, sip_port|false|"},
    {"one refused value", "save=1&ring_duration=-5&sip_port=5071", false,
     "true|sip_port|true|ring_duration: must be a whole number from 1 to 86400"},
    {"only refused values", "save=1&ring_duration=abc&user_expiry1=abc", false,
     "false||true|ring_duration: must be a whole number from 1 to 86400<br>\n"
     "user_expiry1: must be a whole number from 1 up"},
    {"a PIN that no keypad types", "save=1&passwords=pw+cf+base_pin&pw=12ab&cf=12ab", false,
     "false||true|base_pin: must be 4 digits"},
    {"a good upload",
     "<?xml version=\"1.0\"?><settings><phone-settings><sip_port>5071</sip_port></phone-settings></settings>",
     true, "true|sip_port|false|"},
    {"a large upload",
     "<?xml version=\"1.0\"?><settings><phone-settings><sip_port>5071</sip_port><base_name>x</base_name>"
     "<asset_id>y</asset_id><dns_domain>z</dns_domain><tos_rtp>10</tos_rtp><tos_sip>10</tos_sip>"
     "<vlan_id>0</vlan_id></phone-settings></settings>",
     true, "true|6 changes|false|"},
    {"an upload with a missing end tag",
     "<?xml version=\"1.0\"?><settings><phone-settings><sip_port>5071</sip_port><ntp_server>x"
     "</phone-settings></settings>",
     true,
     "false||true|s.xml: not well-formed XML: an end tag that closes another element in line 1, where "
     "&#60;ntp_server&#62; is open"},
    {"a text file", "sip_port=5071", true, "false||true|s.xml: not a settings file"},
    {"an unknown key",
     "<?xml version=\"1.0\"?><settings><phone-settings><sip_port>5071</sip_port>"
     "<sip_prot>1</sip_prot></phone-settings></settings>",
     true, "true|sip_port|true|sip_prot: no such setting"},
};

TEST_F(form_test, a_save_and_an_upload_tell_their_page_what_was_stored_and_what_was_refused) {
    // Each variable is printed and then emptied by a set without a value, so a reply shows the
    // outcome of its own request. For the refusals, var-html escapes markup and turns line ends
    // into HTML breaks.
    write("outcome.htm", "{ssi var saved}|{ssi var stored}|{ssi var refused}|{ssi var-html refusals}"
                         "{ssi set saved}{ssi set stored}{ssi set refused}{ssi set refusals}");
    for (const outcome_case& c : outcome_cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults, in memory and in the file, so that the list of
        // changes does not depend on the case before.
        apply_setting_defaults();
        settings.save();
        const std::string page = c.upload ? exchange_multipart(c.form) : post(c.form, "/outcome.htm");
        EXPECT_THAT(page, HasSubstr(std::string("\r\n\r\n") + c.outcome));
        const bool stored = std::string(c.outcome).starts_with("true");
        // In this table, whatever case stores anything also stores 5071 as the port, so the first
        // word of the outcome tells which value to expect. The default is 0.
        EXPECT_EQ(settings.get_web("sip_port"), stored ? "5071" : "0");
        EXPECT_EQ(ring_duration, std::string(c.name) == "a good save" ? 30 : 60);
        // These two keep their defaults in all cases: the PIN 12ab is refused, and the ntp_server
        // of the broken file goes down with it.
        EXPECT_EQ(to_string(base_pin), "7294");
        EXPECT_EQ(to_string(ntp_server), "pool.ntp.org");
        EXPECT_THAT(post("", "/outcome.htm"), HasSubstr("\r\n\r\n|||"));
    }
}

// The values are in force until the next start, and the page says so rather than that nothing was stored.
TEST_F(form_test, a_settings_file_that_cannot_be_written_is_not_saved) {
    write("outcome.htm", "{ssi var saved}|{ssi var unsaved}|{ssi var stored}|{ssi var refused}");
    // A folder that is not empty now has the name with ".part", so no file can be opened under
    // that name, whatever rights the test runs with.
    std::filesystem::create_directories(to_string(settings_file_path()) + ".part/full");
    // No value was bad, so refused stays false; unsaved is what tells this apart from a save that
    // changed nothing.
    EXPECT_THAT(post("save=1&sip_port=5072", "/outcome.htm"), HasSubstr("false|true|sip_port|false"));
    EXPECT_EQ(settings.get_web("sip_port"), "5072");
    std::filesystem::remove_all(to_string(settings_file_path()) + ".part");
}

// One body and the fields it must decode to.
struct multipart_case {
    const char* name;
    const char* boundary;
    const char* body;
    // What decode_form_data returns: true once the closing delimiter has been found.
    bool complete;
    const char* fields; // name=value, one per line, in key order
};

// A file part also sets the field "name" to its file name, unless the form has such a field
// itself: x.txt in the second case, but Ann in the first. Without a file, name is there and empty.
// Blanks and tabs around a value are cut off, while line ends are kept. A delimiter must match in
// full, so --A and --ABC are data when the boundary is AB. A body without its end gives no fields
// at all, not even the parts already read.
const multipart_case multipart_cases[] = {
    {"text before a file", "B",
     "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAnn\r\n"
     "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\n\r\nabc  \r\n--B--\r\n",
     true, "f=abc\nname=Ann\n"},
    {"file first, then a name part", "B",
     "preamble\r\n--B\r\ncontent-disposition: form-data; name=\"f\"; filename=\"x.txt\"\r\n\r\n  abc\t\r\n"
     "--B\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\n1\r\n--B--",
     true, "f=abc\ng=1\nname=x.txt\n"},
    {"line ends stay", "B", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n\r\n--B--", true,
     "a=x\r\n\nname=\n"},
    {"blanks are stripped", "B", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n  1 \r\n--B--",
     true, "a=1\nname=\n"},
    {"without its end", "B", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--B\r\n", false,
     ""},
    {"a boundary inside a boundary", "AB",
     "--AB\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--A\r\n--ABC\r\n\r\n--AB--", true,
     "a=--A\r\n--ABC\r\n\nname=\n"},
    {"no boundary", "", "--\r\n\r\n----", false, ""},
};

TEST_F(form_test, multipart_bodies_decode_into_their_fields) {
    for (const multipart_case& c : multipart_cases) {
        SCOPED_TRACE(c.name);
        form_fields fields;
        EXPECT_EQ(decode_form_data(str(c.body), str(c.boundary), fields), c.complete);
        std::string listed;
        for (const auto& [key, value] : fields) listed += to_string(key) + "=" + to_string(value) + "\n";
        EXPECT_EQ(listed, c.fields);
    }
}

TEST_F(form_test, a_huge_part_and_a_body_without_its_end_are_handled) {
    form_fields fields;
    const std::string huge(1 << 20, 'x');
    ASSERT_TRUE(decode_form_data(
        str("--B\r\nContent-Disposition: form-data; name=\"big\"\r\n\r\n" + huge + "\r\n--B--"), str("B"),
        fields));
    EXPECT_EQ(fields.get("big").length(), 1 << 20);

    // Content-Length matches the body, so the request itself is complete and only the closing
    // delimiter is absent. The command is not carried out, and the page comes back with a 400 and
    // the result false.
    const std::string reply =
        multipart("B", "--B\r\nContent-Disposition: form-data; name=\"save\"\r\n\r\n1\r\n");
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 400 Bad Request"));
    EXPECT_THAT(reply, HasSubstr("<html>false||</html>"));
}

} // namespace
