"""A news feed from a real HTTP server reaches the handset that opened it: titles with entities and CDATA,
a title too long for a frame cut to one whole frame, and an item text in blocks."""

from support.handset_services import FeedServer, Handsets, identity_settings

LONG_TITLE = "L" * 400
TEXT = "Rain &amp; wind " + "w" * 300

FEED = f"""<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0"><channel><title>Town &amp;amp; country</title><ttl>30</ttl>
<item><title>Fish &amp; chips</title><description><![CDATA[<p>Hot & fresh</p>]]></description></item>
<item><title>{LONG_TITLE}</title><description>{TEXT}</description></item>
<item><title><![CDATA[Q&A <live>]]></title></item>
</channel></rss>
"""


def test_a_feed_reaches_the_handset_in_whole_frames(processes, tmp_path):
    server = FeedServer(processes, tmp_path / "http")
    server.put("news.xml", FEED)
    handsets = Handsets(processes, tmp_path, identity_settings(
        user_name="101", user_rss1_name="News", user_rss1_url=server.url("news.xml")))

    assert handsets.rss(b"\x00\x00") == bytes([0, 1, 0, 1, 0, 0])
    assert handsets.rss(b"\x00\x01") == bytes([1, 1, 0, 40, 0, 40]) + b"News"

    handsets.rss_request(b"\x00\x01\x00\x01")
    assert handsets.next_rss() == bytes([128, 1, 0, 0, 0, 0]) + b"Fish & chips"
    assert handsets.rss(b"\x00\x01\x00\x02") == bytes([128, 1, 0, 0, 0, 0]) + b"L" * 246
    assert handsets.rss(b"\x00\x01\x00\x03") == bytes([128, 1, 0, 0, 0, 0]) + b"Q&A <live>"
    assert handsets.rss(b"\x00\x01\x00\x04") == bytes([128, 1, 0, 0, 0, 0, 0])

    assert handsets.rss_text(0, 1, 1) == bytes([0, 1, 0, 0]) + b"<p>Hot & fresh</p>"
    text = "Rain & wind " + "w" * 300
    blocks = [handsets.rss_text(block, 1, 2) for block in range(3)]
    assert [b[0] for b in blocks] == [1, 1, 0] and [b[3] for b in blocks] == [0, 1, 2]
    assert b"".join(b[4:] for b in blocks) == text.encode()

    assert server.requests() == ["/news.xml"]
