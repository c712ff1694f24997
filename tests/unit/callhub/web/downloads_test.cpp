// The downloads that are made rather than read: the handset screenshot as a bottom-up BMP, the address book
// of the page's identity as vCards, and the screenshot request that fills the first.
#include <string>

#include "callhub/dect/screenshot.h"
#include "callhub/directory/identity_data.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/settings/registry.h"
#include "tests/unit/callhub/web/web_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class downloads_test : public admin_test {
protected:
    downloads_test() {
        init_screen_bmp();
        log_in();
    }

    std::string download(const std::string& path) { return exchange(get(path, session)); }

    // Needs a reply with a blank line after its headers; the 4 skips that CR LF CR LF.
    static std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

    // The contacts download takes its identity from this session variable, a text that counts from
    // 1. The session must exist, so log_in() comes first.
    void set_line(const char* identity) { http_sessions.lookup(str(session))->variables["line"] = identity; }
};

TEST_F(downloads_test, the_screenshot_is_the_handsets_screen_with_its_rows_bottom_up) {
    screen_bmp.set_character(offset, 0x12); // the handset's top row, first pixel
    const std::string reply = download("/sub/screen.bmp");
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 Ok"));
    EXPECT_THAT(reply, HasSubstr("Content-Type: image/bmp\r\n"));
    EXPECT_THAT(reply, HasSubstr("Cache-Control: no-store"));
    const std::string bmp = body_of(reply);
    ASSERT_EQ(bmp.size(), static_cast<size_t>(bmp_size + 2));
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // The rows are written in reverse: the pixel set in row 0 comes out 127 lines further on, and
    // the place where it was set now shows a blank pixel of the last row.
    EXPECT_EQ(bmp[offset + 127 * bmp_line_len], '\x12');
    EXPECT_EQ(bmp[offset], '\xFF');
}

TEST_F(downloads_test, the_screenshot_form_asks_a_handset_1_to_9_and_blanks_the_last_picture) {
    // Any value other than the blank 0xFF, so that the check below proves the request wiped it.
    screen_bmp.set_character(offset, 0);
    exchange(form_post("/dect.htm", "screenshot=1&handset=3", session));
    EXPECT_EQ(screenshot_handset, 3);
    EXPECT_EQ(screen_bmp[offset], 0xFF);
    // Numbers outside 1 to 9 and an empty one are ignored, so the 3 of the valid request stays.
    for (const char* handset : {"0", "10", ""}) {
        exchange(form_post("/dect.htm", std::string("screenshot=1&handset=") + handset, session));
        EXPECT_EQ(screenshot_handset, 3) << handset;
    }
}

TEST_F(downloads_test, contacts_are_the_address_book_of_the_pages_identity_and_empty_without_one) {
    vcard card;
    card.set_name("Ann Lee");
    card.set_cell_phone("123");
    identities[2].book.entries.insert(card.get_key(), card);

    set_line("3");
    const std::string reply = download("/contacts.vcf");
    EXPECT_THAT(reply, HasSubstr("Content-Type: text/vcf\r\n"));
    EXPECT_EQ(body_of(reply),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann\r\nTEL;TYPE=CELL,VOICE:123\r\n"
              "END:VCARD\r\n");
    for (const char* line : {"2", "0", "10", ""}) {
        set_line(line);
        const std::string other = download("/contacts.vcf");
        EXPECT_THAT(other, StartsWith("HTTP/1.1 200 Ok")) << line;
        EXPECT_EQ(body_of(other), "") << line;
    }
}

TEST_F(downloads_test, made_downloads_need_a_session) {
    for (const char* path : {"/screen.bmp", "/contacts.vcf"})
        EXPECT_THAT(exchange(get(path)), HasSubstr("login page")) << path;
}

} // namespace
