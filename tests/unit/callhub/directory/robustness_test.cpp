// Address books come from uploads and provisioning files, and summaries and buttons from the network: cut,
// flipped and random bytes must pass through their readers under the sanitizers.
#include <random>
#include <string>

#include "callhub/directory/adrbook.h"
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/registration.h"
#include "runtime/text/encoding.h"
#include "tests/unit/support/support.h"

namespace {

const std::string sample_card =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nN;CHARSET=UTF-8:Doe;John\r\nFN:John\r\n  Doe\r\n"
    "TEL;TYPE=CELL,VOICE:+49301234\r\nPHOTO;ENCODING=b;TYPE=JPEG:" +
    to_string(utils::encode64("\xff\xd8\xff\xe0 jpeg bytes")) + "\r\nEND:VCARD\r\n";

// Damages a copy in one of four ways: cut at a random length, eight bit flips, one to four copies
// of a separator inserted, or replacement by up to 299 random bytes.
std::string mutated(std::mt19937& random, const std::string& text) {
    std::string result = text;
    switch (random() % 4) {
    // The + 1 lets the full length come up too, and keeps the divisor from being zero when the
    // text is empty.
    case 0: result.resize(random() % (result.size() + 1)); break;
    case 1:
        // The empty check guards the modulo by the size. Two flips may hit the same bit and cancel
        // out.
        for (int n = 0; n < 8 && !result.empty(); ++n)
            result[random() % result.size()] ^= 1 << (random() % 8);
        break;
    case 2:
        result.insert(random() % (result.size() + 1),
                      std::string(1 + random() % 4, ":;\r\n= "[random() % 6]));
        break;
    default:
        result.assign(random() % 300, '\0');
        for (char& c : result) c = static_cast<char>(random());
    }
    return result;
}

TEST(robustness, cards_and_uploads_take_any_bytes) {
    // A fixed seed gives the same sequence of damage on each run of a build, so a failing round
    // can be repeated.
    std::mt19937 random(20261229);
    adrbook book;
    book.directory = vcard::get_path(0);
    for (int round = 0; round < 1000; ++round) {
        // Two cards in a row let the damage also hit the border between END and the next BEGIN.
        const std::string text = mutated(random, sample_card + sample_card);
        vcard card;
        card.parse(str(std::string_view(text)));
        const str written = card.serialize();
        vcard again;
        again.parse(written);
        // Whatever the parser made of the damaged text, writing it out and reading it back must
        // give the same key.
        EXPECT_EQ(again.get_key(), card.get_key());
        // Every 25th text, 40 of the 1000, also goes through the upload into the same book, which
        // keeps filling up until the check of its limit below.
        if (round % 25 == 0) book.bulk_upload(str(std::string_view(text)));
    }
    EXPECT_LE(book.entries.size(), adrbook::max_entries);
    book.clear();
}

TEST(robustness, summaries_and_buttons_take_any_bytes) {
    apply_setting_defaults();
    registration::init();
    mwi_subscription::init();
    std::mt19937 random(4711);
    const std::string summary =
        "Messages-Waiting: yes\r\nMessage-Account: sip:8500@pbx\r\nVoice-Message: 2/8 (0/2)\r\n"
        "Missed-Calls-Message: 4/4\r\n";
    const std::string buttons = "k=dnd\r\nc=on\r\nn=Do not disturb\r\n\r\nk=x\r\n";
    for (int round = 0; round < 3000; ++round) {
        // Separate declarators are evaluated in order, so the summary draws its random numbers
        // before the buttons do.
        const std::string a = mutated(random, summary), b = mutated(random, buttons);
        mwi_subscriptions[0].set_body(str(std::string_view(a)));
        registrations[0].process_buttons(str(std::string_view(b)));
        // A flipped digit or an inserted sign must not turn into a negative count. The damaged
        // summary is printed on failure.
        EXPECT_GE(mwi_subscriptions[0].voice_messages, 0) << a;
    }
}

} // namespace
