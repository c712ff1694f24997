// News feeds on the handsets. Each identity has up to ten feeds, named with their URL in the settings; a
// handset browses the names of its identity's feeds, then the titles of a feed's items, then the text of one
// item. Opening a feed fetches it; the items are kept per handset until it opens a feed again, and titles
// and texts go out in the handsets' character set.
//
//  list (in):      | handset | - | 0 |                 the number of named feeds
//                  | handset | - | slot | - | 1 |      open the feed: fetch it, then the title of item 1
//                  | handset | - | slot | - | k |      the title of item k of the feed fetched last
//                  | handset | - | slot |              the feed's name
//  text (in):      | - | handset | - | block | - | slot | - | item |
//  text (out):     | more | handset | 0 | block | up to 128 bytes of text |
#pragma once

#include "runtime/containers/slist.h"
#include "runtime/string/str.h"

struct rss_feed_item {
    str title, description, pub_date;
};

// The feed that one handset opened last. An answer to a fetch reaches the handset that asked for it, and
// only while that handset still has that feed open.
class rss_feed {
public:
    static constexpr int max_items = 41;
    static constexpr int default_ttl = 20;
    // Forty items of news make a few dozen kilobytes; a feed that carries more is not fetched whole.
    static constexpr int max_feed_bytes = 256 * 1024;

    str url;
    str title, description, pub_date;
    int ttl = default_ttl; // kept as the feed gives it; nothing refreshes on it
    slist<rss_feed_item> items;
    int handset = 0; // 1-9
    bool pending = false;
    int handset_channel = 0;
    int slot = 0; // 1-10
    int item = 0; // 1-based: the one whose title answers the fetch

    void init(const str& feed_url, int for_handset, int channel, int feed_slot, int first_item);
    void refresh_rss_feed(const str& feed_url) const;
    static void parse_rss_feed(const str& id, const str& host, const str& path, int status, const str& body,
                               const str& content_type);

    // Reads an RSS document into the channel's fields and its first items; false when it is none.
    bool parse(const str& body);

    str rss_info_level2(int n) const; // the title of item n, 0-based; empty beyond the list
    str rss_info_level3(int n) const; // its text
};

extern rss_feed rss_feeds[9]; // by handset slot

void dect_handle_rss_list(int channel, const str& data);
void dect_handle_get_rss_content_data(int channel, const str& data);
void collect_info_rss_level2(unsigned char handset, int channel, int slot, int item);
