// News feeds: the document is read into the handset's feed, titles and texts go out in the handsets'
// character set, and an answer reaches only the handset that asked for it.

#include "callhub/dect/rss_feed.h"
#include "tests/unit/callhub/dect/menu_fixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

std::string feed_with_items(int count, const std::string& description = "text") {
    std::string document = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>News</title>";
    for (int i = 1; i <= count; ++i)
        document += "<item><title>Item " + std::to_string(i) + "</title><description>" + description +
                    "</description></item>";
    return document + "</channel></rss>";
}

TEST(rss_parse, keeps_the_channel_texts_and_the_first_41_items) {
    rss_feed feed;
    ASSERT_TRUE(feed.parse(str(std::string_view(feed_with_items(50)))));
    EXPECT_EQ(feed.title, "News");
    EXPECT_EQ(feed.items.size(), 41);
    EXPECT_EQ(feed.rss_info_level2(40), "Item 41");
    EXPECT_EQ(feed.rss_info_level2(41), "");
    EXPECT_EQ(feed.rss_info_level3(0), "text");
}

TEST(rss_parse, decodes_channel_texts_twice_and_item_texts_once_and_copies_cdata) {
    rss_feed feed;
    ASSERT_TRUE(
        feed.parse("<RSS><Channel><title>A &amp;amp; B</title><ttl>45</ttl><pubDate>today</pubDate>"
                   "<ITEM><title>A &amp;amp; B</title>"
                   "<description><![CDATA[<b>bold</b> & more]]></description></ITEM></Channel></RSS>"));
    EXPECT_EQ(feed.title, "A & B");
    EXPECT_EQ(feed.pub_date, "today");
    EXPECT_EQ(feed.ttl, 45);
    EXPECT_EQ(feed.rss_info_level2(0), "A &amp; B");
    EXPECT_EQ(feed.rss_info_level3(0), "<b>bold</b> & more");
}

TEST(rss_parse, refuses_what_is_no_rss_with_a_leading_channel) {
    for (const char* document :
         {"<feed><channel/></feed>", "<rss><item/><channel></channel></rss>", "", "<rss>"}) {
        rss_feed feed;
        EXPECT_FALSE(feed.parse(document)) << document;
    }
}

struct rss_test : menu_test {
    rss_test() {
        rss_list[0][0] = {"Local news", "http://127.0.0.1:1/news.xml"};
        rss_list[0][2] = {"Weather", "http://127.0.0.1:1/weather.xml"};
        user_active[1] = true;
        user_ipui[1] = "0A0B0C0D0E";
        rss_list[1][0] = {"Same feed", "http://127.0.0.1:1/news.xml"};
    }

    std::vector<std::string> rss(const std::string& hex) { return answers(179, hex); }

    // The answer of the web client for a feed request of a handset.
    static void deliver(int handset, const std::string& url, const std::string& document,
                        const char* type = "text/xml; charset=utf-8") {
        rss_feed::parse_rss_feed(str(handset) + " " + str(std::string_view(url)), "127.0.0.1", "/", 200,
                                 str(std::string_view(document)), type);
    }
};

TEST_F(rss_test, a_handset_lists_its_feeds_and_their_names) {
    EXPECT_THAT(rss("010000"), ElementsAre("000100020000"));
    EXPECT_THAT(rss("01"), ElementsAre("000100020000"));
    EXPECT_THAT(rss("010003"), ElementsAre("010100280028" + hex_of("Weather")));
    EXPECT_THAT(rss("01000B"), IsEmpty());                   // no eleventh slot
    EXPECT_THAT(rss("090000"), ElementsAre("000900000000")); // no identity, no feeds
    for (const char* request : {"000000", "0A0000", "FF000100", "0A00010001"})
        EXPECT_THAT(rss(request), IsEmpty()) << request;
}

TEST_F(rss_test, an_opened_feed_answers_with_its_first_title_when_it_arrives) {
    EXPECT_THAT(rss("0100010001"), IsEmpty());
    EXPECT_EQ(rss_feeds[0].url, "http://127.0.0.1:1/news.xml");
    deliver(1, "http://127.0.0.1:1/news.xml", feed_with_items(3));
    EXPECT_THAT(frames(), ElementsAre("20B30C"
                                      "800100000000" +
                                      hex_of("Item 1")));
    EXPECT_THAT(rss("0100010003"), ElementsAre("800100000000" + hex_of("Item 3")));
    EXPECT_THAT(rss("0100010009"), ElementsAre("80010000000000"));
}

TEST_F(rss_test, an_answer_reaches_only_the_handset_that_asked_and_only_while_its_feed_is_open) {
    rss("0100010001");
    rss("0200010001");
    deliver(2, "http://127.0.0.1:1/news.xml", feed_with_items(2));
    EXPECT_THAT(frames(), ElementsAre(testing::StartsWith("20B30C80020000")));
    EXPECT_EQ(rss_feeds[0].items.size(), 0);
    EXPECT_EQ(rss_feeds[1].items.size(), 2);
    deliver(2, "http://127.0.0.1:1/news.xml", feed_with_items(2));
    EXPECT_EQ(rss_feeds[1].items.size(), 2); // a second answer does not double the items
    deliver(1, "http://127.0.0.1:1/news.xml", feed_with_items(4));
    EXPECT_EQ(rss_feeds[0].items.size(), 4);
    EXPECT_THAT(frames(), ElementsAre(testing::StartsWith("20B30C80010000")));

    rss("0100030001"); // handset 1 moves on to the weather
    deliver(1, "http://127.0.0.1:1/news.xml", feed_with_items(4));
    EXPECT_THAT(frames(), IsEmpty());
    for (const char* type : {"application/rss+xml", "text/html", "text/xml2"}) {
        deliver(1, "http://127.0.0.1:1/weather.xml", feed_with_items(1), type);
        EXPECT_THAT(frames(), IsEmpty()) << type;
    }
    deliver(10, "http://127.0.0.1:1/weather.xml", feed_with_items(1));
    EXPECT_THAT(frames(), IsEmpty());
}

TEST_F(rss_test, a_long_title_is_cut_to_one_whole_frame) {
    rss("0100010001");
    deliver(1, "http://127.0.0.1:1/news.xml",
            "<rss><channel><item><title>" + std::string(400, 'T') + "</title></item></channel></rss>");
    const std::vector<std::string> sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "20B3FC800100000000" + hex_of(std::string(246, 'T')));
}

TEST_F(rss_test, an_item_text_goes_out_in_blocks_of_128_bytes) {
    rss("0100010001");
    deliver(1, "http://127.0.0.1:1/news.xml", feed_with_items(2, std::string(300, 'd')));
    frames();
    EXPECT_THAT(answers(180, "0001000000010002"), ElementsAre("01010000" + hex_of(std::string(128, 'd'))));
    EXPECT_THAT(answers(180, "0001000200010002"), IsEmpty()); // out of order
    EXPECT_THAT(answers(180, "0001000100010002"), ElementsAre("01010001" + hex_of(std::string(128, 'd'))));
    EXPECT_THAT(answers(180, "0001000200010002"), ElementsAre("00010002" + hex_of(std::string(44, 'd'))));
    EXPECT_THAT(answers(180, "0001000000010009"), ElementsAre("00010000"));
    for (const char* request : {"000A000000010001", "0000000000010001", "00010000000B0001"})
        EXPECT_THAT(answers(180, request), IsEmpty()) << request;
}

} // namespace
