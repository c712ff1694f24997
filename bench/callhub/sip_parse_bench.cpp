// Parsing a typical INVITE and reading its From, To, Via and Contact, against two independent parsers in the
// same run; and hostile messages, whose cost must grow in proportion to their size.
#include <string>

#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>

#include "callhub/sip/message.h"
#include "runtime/text/header_values.h"

namespace {

// Must stay defined above invite: objects at namespace scope in one file are initialised in the
// order of their definition, and invite reads both the size and the content of this text while it
// is built.
const std::string invite_body = "v=0\r\n"
                                "o=- 3711 3711 IN IP4 192.0.2.20\r\n"
                                "s=-\r\n"
                                "c=IN IP4 192.0.2.20\r\n"
                                "t=0 0\r\n"
                                "m=audio 49170 RTP/AVP 9 0 8 101\r\n"
                                "a=rtpmap:9 G722/8000\r\n"
                                "a=rtpmap:0 PCMU/8000\r\n"
                                "a=rtpmap:8 PCMA/8000\r\n"
                                "a=rtpmap:101 telephone-event/8000\r\n"
                                "a=fmtp:101 0-15\r\n"
                                "a=ptime:20\r\n"
                                "a=sendrecv\r\n";

// Content-Length is computed from the body, so a change to the SDP keeps the message consistent.
// The message must keep a From with a tag, a To, a Via and a Contact, because the three parser
// benchmarks follow these without a check.
const std::string invite =
    "INVITE sip:102@pbx.example.com;user=phone SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK-524287-1---d8754z-;rport\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:101@192.0.2.20:5060;transport=udp>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-"
    "000413a0b1c2>\"\r\n"
    "To: \"Reception\" <sip:102@pbx.example.com;user=phone>\r\n"
    "From: \"Front desk\" <sip:101@pbx.example.com>;tag=8f3a2c\r\n"
    "Call-ID: 3c26e1f2a5b94c1d@192.0.2.20\r\n"
    "CSeq: 1 INVITE\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, REFER, NOTIFY, OPTIONS, INFO, PRACK, UPDATE, MESSAGE\r\n"
    "Supported: replaces, timer, 100rel\r\n"
    "User-Agent: desk-phone/1.0\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: " +
    std::to_string(invite_body.size()) + "\r\n\r\n" + invite_body;

void sip_parse_invite_ours(benchmark::State& state) {
    const str text(invite);
    for (auto _ : state) {
        // Construction and the explicit parse calls below are timed together, since the fields are
        // read only after their own parse call and that work belongs to the comparison.
        const sip_message message(text);
        message.from.parse();
        message.from.uri.parse();
        message.to.parse();
        message.to.uri.parse();
        // Fields count from 0. From "SIP/2.0/UDP host:5060;branch=x;rport", field 1 between spaces
        // is "host:5060;branch=x;rport", and field 0 of that up to a semicolon is "host:5060",
        // which get_via_adr then receives.
        const str via_host = get_via_adr(message.via.front().get_field(1, ' ').get_field(0, ';'));
        const from_to_spec& contact = message.contact.front();
        contact.parse();
        contact.uri.parse();
        // One sum makes all four results count as used, so the compiler can't drop the work behind
        // any of them.
        benchmark::DoNotOptimize(message.from.tag.length() + message.to.uri.host.length() +
                                 via_host.length() + contact.uri.host.length());
    }
}

void sip_parse_invite_sofia(benchmark::State& state) {
    // The table of header classes is fetched once, outside the loop, because a running program
    // would not pay for it with each message.
    msg_mclass_t const* const sip_class = sip_default_mclass();
    for (auto _ : state) {
        msg_t* const message = msg_make(sip_class, 0, invite.data(), static_cast<ssize_t>(invite.size()));
        sip_t* const sip = sip_object(message);
        benchmark::DoNotOptimize(sip->sip_from->a_tag);
        benchmark::DoNotOptimize(sip->sip_to->a_url->url_host);
        benchmark::DoNotOptimize(sip->sip_via->v_host);
        benchmark::DoNotOptimize(sip->sip_contact->m_url->url_host);
        // Freed inside the loop, so that the release is timed here just as the destructor of
        // sip_message is in our own case.
        msg_destroy(message);
    }
}

void sip_parse_invite_osip(benchmark::State& state) {
    // Sets up the library's tables of header parsers. It has to run before the first
    // osip_message_parse, and once is enough, so it stays out of the timing.
    parser_init();
    for (auto _ : state) {
        osip_message_t* message = nullptr;
        osip_message_init(&message);
        osip_message_parse(message, invite.data(), invite.size());
        osip_generic_param_t* tag = nullptr;
        osip_from_get_tag(osip_message_get_from(message), &tag);
        osip_via_t* via = nullptr;
        // Position 0 asks for the topmost Via, the same one that our case takes with front().
        osip_message_get_via(message, 0, &via);
        osip_contact_t* contact = nullptr;
        osip_message_get_contact(message, 0, &contact);
        benchmark::DoNotOptimize(tag);
        benchmark::DoNotOptimize(osip_message_get_to(message)->url->host);
        benchmark::DoNotOptimize(via->host);
        benchmark::DoNotOptimize(contact->url->host);
        osip_message_free(message);
    }
}

// Hostile shapes: a flood of header lines, one line of endless Contact values, and endless folds.
str hostile(int shape, int size) {
    // The loops below stop at the first length that is not under size, so the text runs over by up
    // to one repeated unit and the closing line ends. A shape without a case yields just these
    // three lines, whatever the size.
    str text = "INVITE sip:a@b SIP/2.0\r\nCall-ID: x\r\nVia: SIP/2.0/UDP h\r\n";
    switch (shape) {
    // Many short headers with an unknown name: 64 KiB holds more than 2,000 of them, which shows
    // up any cost that grows with the number of headers already stored.
    case 0:
        while (text.length() < size) text += "X-Flood: aaaaaaaaaaaaaaaaaaaa\r\n";
        break;
    case 1:
        // Each value has a comma inside quotes, so a splitter must track quotes to find the real
        // separators. The last value also ends in a comma, with nothing after it.
        text += "Contact: ";
        while (text.length() < size) text += "<sip:x@y>;q=\"a,b\",";
        text += "\r\n";
        break;
    case 2:
        // A single header that goes on over thousands of lines. The folds use a bare line feed and
        // a tab, without a carriage return, so unfolding must cope with that form too.
        text += "Subject: x";
        while (text.length() < size) text += "\n\tmore text";
        text += "\r\n";
        break;
    }
    // The empty line ends the header block; no body follows.
    return text + "\r\n";
}

void sip_parse_hostile(benchmark::State& state) {
    const str text = hostile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        const sip_message message(text);
        benchmark::DoNotOptimize(message.other_headers.size() + message.contact.size());
        // Looks Contact up by its full name and by its compact form "m". Only shape 1 has such a
        // header; with the other two this times a search that finds nothing.
        benchmark::DoNotOptimize(message.get_header_set("Contact", "m", true, ',', true).size());
    }
    state.SetBytesProcessed(state.iterations() * text.length());
}

// Written out again, so the serializer is measured on the same input.
void sip_serialize_hostile(benchmark::State& state) {
    // Parsed once before the loop, so that only the writing is timed.
    const sip_message message(hostile(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    // The explicit length of 4 is needed: the bytes include zeros, and a view made from the
    // literal alone would stop after the first byte.
    const str destination(std::string_view("\x7f\0\0\x01", 4));
    int length = 0;
    for (auto _ : state) {
        const str text = message.serialize(destination, transport_type::udp);
        length = text.length();
        benchmark::DoNotOptimize(length);
    }
    // Counts the bytes written, not those read, because the serialized text need not be as long as
    // the input. Each pass writes the same message, so the last length stands for all.
    state.SetBytesProcessed(state.iterations() * length);
}

// The steps are 4 and 16 times the size before, so time in proportion to size should grow by about
// those factors.
constexpr int hostile_tiny = 16 << 10, hostile_small = 64 << 10, hostile_large = 1 << 20;

} // namespace

BENCHMARK(sip_parse_invite_ours);
BENCHMARK(sip_parse_invite_sofia);
BENCHMARK(sip_parse_invite_osip);
// Nine runs: each of three shapes at each of three sizes. The first list becomes range(0) and must
// match the cases in hostile().
BENCHMARK(sip_parse_hostile)->ArgsProduct({{0, 1, 2}, {hostile_tiny, hostile_small, hostile_large}});
BENCHMARK(sip_serialize_hostile)->ArgsProduct({{0, 1, 2}, {hostile_tiny, hostile_small, hostile_large}});
