#include "callhub/dect/rss_feed.h"

#include "callhub/dect/base.h"
#include "callhub/dect/frame.h"
#include "callhub/dect/link.h"
#include "callhub/dect/menu_item.h"
#include "callhub/identity/device_ids.h"
#include "callhub/identity/handset.h"
#include "callhub/shell/download/webclient.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/string/bytes.h"
#include "runtime/text/xml_tree.h"

rss_feed rss_feeds[handset_count];

namespace {

constexpr int text_block_bytes = 128;
constexpr int name_field_bytes = 40;
constexpr int list_answer = 0, name_answer = 1, title_answer = 128;
constexpr int title_header_bytes = 6;
constexpr int max_title_bytes = dect_max_data - title_header_bytes; // a title fills one frame at most
constexpr int open_request_length = 5;

// One item text being sent in blocks; a handset that starts a text takes it over from another.
str rss_content_text;
int rss_content_block = 0;

// The request carries the handset and the URL, so that an answer goes to the handset that asked, and only
// while it still has that feed open.
str request_id(int handset, const str& url) {
    return str(handset) + " " + url;
}

str element_name(const xml_tree& tree) {
    return tree.get_name().tolower();
}

// The first element of the text, skipping what is not one (text, comments, declarations).
xml_tree first_element(str text) {
    while (!text.empty()) {
        xml_tree element(xml_tree::get_segment(text));
        if (!element.get_name().empty()) return element;
    }
    return xml_tree(str());
}

rss_feed_item read_item(const xml_tree& element) {
    rss_feed_item item;
    element.get_subelements("title", item.title);
    element.get_subelements("description", item.description);
    element.get_subelements("pubDate", item.pub_date);
    return item;
}

int identity_of_handset(int handset) {
    return menu_identity(handset - 1);
}

bool has_feed(int identity, int slot) {
    return check_rss_list(identity, slot) && !rss_list[identity][slot].name.empty();
}

void answer_feed_count(int channel, int handset, int identity) {
    int count = 0;
    for (int slot = 0; slot < rss_feed_count; ++slot)
        if (has_feed(identity, slot)) ++count;
    cmd_tunnel(channel, DECT_MSG_RSS_LIST,
               byte_writer().u8(list_answer).u8(handset).u8(0).u8(count).u16(0).result());
}

void answer_feed_name(int channel, int handset, const str& name) {
    cmd_tunnel(channel, DECT_MSG_RSS_LIST,
               byte_writer()
                   .u8(name_answer)
                   .u8(handset)
                   .u8(0)
                   .u8(name_field_bytes)
                   .u8(0)
                   .u8(name_field_bytes)
                   .bytes(name)
                   .result());
}

} // namespace

void rss_feed::init(const str& feed_url, int for_handset, int channel, int feed_slot, int first_item) {
    url = feed_url;
    handset = for_handset;
    handset_channel = channel;
    slot = feed_slot;
    item = first_item;
    pending = true;
    items.clear();
}

void rss_feed::refresh_rss_feed(const str& feed_url) const {
    webclient::request(request_id(handset, feed_url), feed_url, parse_rss_feed, webclient::answer_challenges,
                       max_feed_bytes);
}

bool rss_feed::parse(const str& body) {
    const xml_tree root(body, true);
    if (element_name(root) != "rss") return false;
    const xml_tree channel = first_element(root.get_body());
    if (element_name(channel) != "channel") return false;

    items.clear();
    str channel_title, channel_description, channel_date, channel_ttl;
    // One walk over the channel's children, so that a large feed costs time in proportion to its size.
    for (str rest = channel.get_body(); !rest.empty() && items.size() < max_items;) {
        const xml_tree element(xml_tree::get_segment(rest));
        const str& name = element.get_name();
        if (name == "title")
            channel_title = element.get_body();
        else if (name == "description")
            channel_description = element.get_body();
        else if (name == "pubDate")
            channel_date = element.get_body();
        else if (name == "ttl")
            channel_ttl = element.get_body();
        else if (element_name(element) == "item")
            items.push_back(read_item(element));
    }
    // The channel's own texts are decoded twice, its items' once: the handsets have long been shown so.
    title = xml_tree::xml2txt(xml_tree::xml2txt(channel_title));
    description = xml_tree::xml2txt(xml_tree::xml2txt(channel_description));
    pub_date = xml_tree::xml2txt(xml_tree::xml2txt(channel_date));
    if (const str value = xml_tree::xml2txt(channel_ttl); !value.empty()) ttl = value.value();
    return true;
}

void rss_feed::parse_rss_feed(const str& id, const str&, const str&, int, const str& body,
                              const str& content_type) {
    if (!content_type.get_field(0, ';').cmp("text/xml")) return;
    const int handset = id.get_field(0, ' ').value();
    if (!is_handset_number(handset)) return;
    rss_feed& feed = rss_feeds[handset - 1];
    if (feed.url != id.get_rest(1, ' ')) return; // the handset has opened another feed since
    rss_feed parsed;
    if (!parsed.parse(body)) return;

    feed.title = parsed.title;
    feed.description = parsed.description;
    feed.pub_date = parsed.pub_date;
    feed.ttl = parsed.ttl;
    feed.items = std::move(parsed.items);
    log_line(LOG_HTTP, 8, "Feed Title: %s", feed.title);
    log_line(LOG_HTTP, 9, "Feed Description: %s", feed.description);
    int number = 0;
    for (const rss_feed_item& entry : feed.items) {
        ++number;
        log_line(LOG_HTTP, 8, "Title[%d]: %s", number, entry.title);
        log_line(LOG_HTTP, 9, "Description[%d]: %s", number, entry.description);
    }
    if (!feed.pending) return;
    feed.pending = false;
    collect_info_rss_level2(static_cast<unsigned char>(feed.handset), feed.handset_channel, feed.slot,
                            feed.item);
}

str rss_feed::rss_info_level2(int n) const {
    for (const rss_feed_item& entry : items)
        if (n-- == 0) return entry.title;
    return {};
}

str rss_feed::rss_info_level3(int n) const {
    for (const rss_feed_item& entry : items)
        if (n-- == 0) return entry.description;
    return {};
}

void collect_info_rss_level2(unsigned char handset, int channel, int, int item) {
    if (!is_handset_number(handset)) return;
    str title = convert_characters(rss_feeds[handset - 1].rss_info_level2(item - 1)).leftstr(max_title_bytes);
    if (title.empty()) title = str::x_00;
    cmd_tunnel(channel, DECT_MSG_RSS_LIST,
               byte_writer().u8(title_answer).u8(handset).zeros(4).bytes(title).result());
}

void dect_handle_rss_list(int channel, const str& data) {
    const int handset = data[0];
    if (!is_handset_number(handset)) return;
    const int identity = identity_of_handset(handset);
    const int slot = data[2];
    if (data.length() < 3 || slot == 0) return answer_feed_count(channel, handset, identity);
    if (data.length() == open_request_length) {
        const int item = data[4];
        if (item != 1)
            return collect_info_rss_level2(static_cast<unsigned char>(handset), channel, slot, item);
        if (!check_rss_list(identity, slot - 1)) return;
        const str& url = rss_list[identity][slot - 1].url;
        rss_feeds[handset - 1].init(url, handset, channel, slot, 1);
        rss_feeds[handset - 1].refresh_rss_feed(url);
        return;
    }
    if (check_rss_list(identity, slot - 1))
        answer_feed_name(channel, handset, rss_list[identity][slot - 1].name);
}

void dect_handle_get_rss_content_data(int channel, const str& data) {
    const int handset = data[1], block = data[3], slot = data[5], item = data[7];
    if (!is_handset_number(handset)) return;
    if (block == 0) {
        if (slot > rss_feed_count) return;
        rss_content_text = convert_characters(rss_feeds[handset - 1].rss_info_level3(item - 1));
        rss_content_block = 0;
    }
    if (block != rss_content_block) return;

    const bool more = rss_content_text.length() > text_block_bytes;
    byte_writer answer;
    answer.u8(more ? 1 : 0).u8(handset).u8(0).u8(rss_content_block);
    if (more) {
        answer.bytes(rss_content_text.leftstr(text_block_bytes));
        rss_content_text = rss_content_text.substr(text_block_bytes);
        ++rss_content_block;
    } else {
        answer.bytes(rss_content_text);
        rss_content_text.clear();
        rss_content_block = 0;
    }
    cmd_tunnel(channel, DECT_MSG_RSS_CONTENT, answer.result());
}
