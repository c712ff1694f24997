/*
 * Turns names into queries and datagrams into dns_answer values, without any state between calls.
 * Names to be asked pass through one splitting step, so the query and the normalised cache key
 * have the same labels. When reading, parse_dns_answer() walks the questions to find the first
 * answer record, then hands the data of each record to a decoder for its type. Compressed names
 * can point anywhere earlier in the datagram, so the decoders get the whole message along with the
 * record's own bytes.
 */
#include "callhub/net/dns/dns_message.h"

#include "runtime/log/log.h"
#include "runtime/net/address.h"
#include "runtime/string/bytes.h"

namespace {

struct type_entry {
    dns_type type;
    const char* name;
    int query_type;
    int record_type; // of the records that answer it
};

// The two numbers differ only for CNAME: the query asks for an address, but only an alias record
// counts as the answer.
constexpr type_entry type_table[] = {
    {dns_a, "A", rr_a, rr_a},
    {dns_srv, "SRV", rr_srv, rr_srv},
    {dns_cname, "CNAME", rr_a, rr_cname},
    {dns_naptr, "NAPTR", rr_naptr, rr_naptr},
    {dns_aaaa, "AAAA", rr_aaaa, rr_aaaa},
};

// A value outside the enumeration falls back to the A row, so callers always get a valid entry.
const type_entry& entry_of(dns_type type) {
    for (const type_entry& entry : type_table)
        if (entry.type == type) return entry;
    return type_table[0];
}

// Six fields of 16 bits; the first question starts right behind them.
constexpr int header_bytes = 12;
constexpr int flag_recursion_desired = 0x0100;
constexpr int pointer_mark = 0xC0;
constexpr int ipv4_bytes = 4, ipv6_bytes = 16;

//  0        2       4        6        8        10
//  | id     | flags | qdcount | ancount | nscount | arcount |
//  flags: QR(1) opcode(4) AA TC RD | RA Z(3) RCODE(4)

slist<str> labels_of(const str& name) {
    slist<str> labels;
    for (int field = 0;; ++field) {
        const str part = name.get_field(field, '.');
        if (part.empty()) break;
        const str label = part.strip(str::lws).tolower();
        if (label.empty()) break;
        labels.push_back(label);
    }
    return labels;
}

// The parts of a name keep dots apart only while the text has no CR or LF, which get_field() also stops at.
str without_line_breaks(const str& name) {
    return name.replace("\r", str::null).replace("\n", str::null);
}

// One length byte, then that many bytes. A string cut short shows in the reader's ok(), which the
// caller must check.
str character_string(byte_reader& in) {
    return in.take(in.u8());
}

str or_dash(const str& text) {
    return text.empty() ? str("-") : text;
}

// Takes the position by value, as read_dns_name() would otherwise move the caller's.
bool read_name_at(const str& message, int position, str& name) {
    return read_dns_name(message, position, name);
}

std::optional<dns_record> srv_record(const str& message, int data_start, byte_reader& data,
                                     dns_record record) {
    const int priority = data.u16(), weight = data.u16(), port = data.u16();
    str target;
    // The target follows three 16-bit numbers, hence the 6.
    if (!data.ok() || !read_name_at(message, data_start + 6, target) || !dns_name_is_valid(target)) {
        log_line(LOG_DNS, 1, "DNS: Received invalid address specification");
        return {};
    }
    if (port == 0) {
        log_line(LOG_DNS, 3, "Received DNS SRV answer with port set to zero for domain %s", record.owner);
        return {};
    }
    record.value = str::sprintf("%d %d %s %d\r\n", priority, weight, target, port);
    return record;
}

std::optional<dns_record> naptr_record(const str& message, int data_start, byte_reader& data,
                                       dns_record record) {
    const int order = data.u16(), preference = data.u16();
    // The declarators are evaluated from left to right, and each call moves the reader on, so
    // their order must be that of the wire.
    const str flags = character_string(data), service = character_string(data),
              regexp = character_string(data);
    str replacement;
    // The three strings vary in length, so the start of the replacement is known only from how far
    // the reader has come.
    if (!data.ok() || !read_name_at(message, data_start + data.position(), replacement) ||
        !dns_name_is_valid(replacement))
        return {};
    // The dash keeps the number of fields fixed for readers that split at blanks: an empty regexp
    // gives "10 100 S SIP+D2U - _sip._udp.example.com".
    record.value = str::sprintf("%d %d %s %s %s %s\r\n", order, preference, or_dash(flags), or_dash(service),
                                or_dash(regexp), replacement);
    return record;
}

// The record's data in the cache's form; nothing for a record that is malformed or of no use.
std::optional<dns_record> decode_record(const str& message, int data_start, str data_bytes,
                                        dns_record record) {
    byte_reader data(data_bytes);
    switch (record.type) {
    case rr_a:
        if (data_bytes.length() != ipv4_bytes) return {};
        record.value = utils::readable_ip(data_bytes, false);
        return record;
    case rr_aaaa:
        if (data_bytes.length() != ipv6_bytes) return {};
        record.value = utils::readable_ip(data_bytes, true);
        return record;
    case rr_cname:
        if (!read_name_at(message, data_start, record.value) || !dns_name_is_valid(record.value)) {
            log_line(LOG_DNS, 1, "DNS: Received invalid address specification");
            return {};
        }
        return record;
    case rr_srv: return srv_record(message, data_start, data, record);
    case rr_naptr: return naptr_record(message, data_start, data, record);
    default: return {};
    }
}

} // namespace

str dns_type_name(dns_type type) {
    return entry_of(type).name;
}

int dns_query_type(dns_type type) {
    return entry_of(type).query_type;
}

// An A record does not answer a dns_cname request, although that request was sent as an A query.
bool dns_answers(int record_type, dns_type type) {
    return entry_of(type).record_type == record_type;
}

str normalise_dns_name(const str& name) {
    str normal;
    for (const str& label : labels_of(without_line_breaks(name))) {
        if (!normal.empty()) normal += '.';
        normal += label;
    }
    return normal;
}

str build_dns_query(int id, const str& name, dns_type type) {
    byte_writer query;
    query.u16(id).u16(flag_recursion_desired).u16(1).u16(0).u16(0).u16(0);
    // Starts at 1 for the closing zero byte; each label adds its length byte and its text, so
    // "pbx.example.com" comes to 1 + 4 + 8 + 4 = 17.
    int wire_bytes = 1;
    for (const str& label : labels_of(without_line_breaks(name))) {
        wire_bytes += 1 + label.length();
        // The empty result tells request_dns() to give the name up instead of sending it.
        if (label.length() > dns_max_label_bytes || wire_bytes > dns_max_name_bytes) return {};
        query.u8(label.length()).bytes(label);
    }
    return query.u8(0).u16(dns_query_type(type)).u16(class_in).result();
}

bool read_dns_name(const str& message, int& position, str& name) {
    name.clear();
    int at = position;
    int end = -1;   // where the name ends in the message: after its first pointer, or after its zero byte
    int limit = at; // every pointer must lead before this, so each jump goes further back and all end
    int wire_bytes = 1;
    for (;;) {
        if (at >= message.length()) return false;
        const int length = message[at];
        if (length >= pointer_mark) {
            if (at + 1 >= message.length()) return false;
            // The low six bits of the first byte and the whole second byte form an offset from the
            // start of the message: C0 0C gives 12, the first name behind the header.
            const int target = (length & ~pointer_mark) << 8 | message[at + 1];
            // For a name at 40 that points to 12, the limit drops from 40 to 12, and a further
            // pointer must lead below 12.
            if (target >= limit) return false;
            if (end < 0) end = at + 2;
            limit = at = target;
            continue;
        }
        if (length == 0) break;
        // Labels reached through pointers count too, so the limit holds for the expanded name.
        wire_bytes += 1 + length;
        if (wire_bytes > dns_max_name_bytes || at + 1 + length > message.length()) return false;
        if (!name.empty()) name += '.';
        name += message.substr(at + 1, length);
        at += 1 + length;
    }
    // Written only on success. On failure `name` may hold the labels read so far, so callers must
    // look at the result first.
    position = end < 0 ? at + 1 : end;
    return true;
}

// In UTF-8 the first byte of every multi-byte character is in this range, so names with such
// characters are refused.
bool dns_name_is_valid(const str& name) {
    for (uint8_t byte : name.bytes())
        if (byte >= pointer_mark) return false;
    return true;
}

std::optional<dns_answer> parse_dns_answer(const str& message) {
    byte_reader header(message);
    dns_answer answer;
    answer.id = header.u16();
    const int flags = header.u16();
    // Keeps QR and the four opcode bits: flags 0x8180 give 0x81 & 0xF8 = 0x80, a response, while
    // the query's own 0x0100 gives 0.
    answer.response = (flags >> 8 & 0xF8) == 0x80;
    answer.rcode = flags & 0x0F;
    answer.question_count = header.u16();
    const int answer_count = header.u16();
    if (!header.ok()) return {};

    int position = header_bytes;
    // All questions are walked even though process_answer() accepts exactly one, because the
    // answers start only behind the last.
    for (int i = 0; i < answer.question_count; ++i) {
        if (!read_dns_name(message, position, answer.question)) return {};
        byte_reader fields(message.substr(position, 4));
        answer.question_type = fields.u16();
        answer.question_class = fields.u16();
        if (!fields.ok()) return {};
        position += 4;
    }

    for (int i = 0; i < answer_count; ++i) {
        dns_record record;
        // A record that can't be read hides where the next one starts, so reading ends here and
        // the records before it are kept.
        if (!read_dns_name(message, position, record.owner)) break;
        byte_reader fields(message.substr(position));
        record.type = fields.u16();
        const int record_class = fields.u16();
        record.ttl = fields.u32();
        const str data = fields.take(fields.u16());
        if (!fields.ok()) break;
        // Type, class, TTL and data length take 2 + 2 + 4 + 2 bytes.
        const int data_start = position + 10;
        // Moves on by the stated data length before anything is skipped, so a refused record does
        // not disturb the next one.
        position = data_start + data.length();
        if (record_class != class_in || !dns_name_is_valid(record.owner)) continue;
        if (auto decoded = decode_record(message, data_start, data, record))
            answer.records.push_back(*decoded);
    }
    return answer;
}
