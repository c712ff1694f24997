/*
 * Cuts XML text into top-level segments and reads one element from them: its name, its raw
 * attributes and its raw body. Everything rests on one scan that follows tag depth: the
 * constructor uses it to get past a prolog, and the child look-ups run it again over the stored
 * body on every call, building a fresh tree per segment. Entities and CDATA stay undecoded until a
 * caller asks for text, so a body can be parsed again as XML. Escaping and decoding share one
 * table of entities.
 */
#include "runtime/text/xml_tree.h"

#include <algorithm>
#include <optional>

#include "runtime/string/ascii.h"
#include "runtime/text/encoding.h"

namespace {

constexpr std::string_view cdata_open = "<![CDATA[";
constexpr std::string_view cdata_close = "]]>";

struct entity {
    std::string_view name;
    char character;
};

// "aquot" is only ever read: the first entry for a character is the one that is written.
constexpr entity entities[] = {{"apos", '\''}, {"quot", '"'}, {"amp", '&'},
                               {"lt", '<'},    {"gt", '>'},   {"aquot", '"'}};

// Markup that runs to its closer whatever stands inside.
struct opaque_markup {
    std::string_view opener, closer;
    bool is_text;
};

constexpr opaque_markup opaque_markups[] = {
    {cdata_open, cdata_close, true}, {"<!--", "-->", false}, {"<?", "?>", false}};

// One piece of markup as the depth count sees it: +1 for a start tag, -1 for an end tag, 0 for
// whatever opens nothing.
struct markup {
    int end; // just past it
    int depth_change;
    bool is_text;
};

// `start` must be at a '<'. The opaque kinds are tried first, since a '>' or a quote inside them
// means nothing. Without its closer such markup takes the rest of the text.
markup scan_markup(const str& text, int start) {
    for (const auto& [opener, closer, is_text] : opaque_markups) {
        if (!text.substr(start).starts_with(opener)) continue;
        const int found = text.find(closer, start + static_cast<int>(opener.size()));
        return {found < 0 ? text.length() : found + static_cast<int>(closer.size()), 0, is_text};
    }

    // A '>' inside double quotes doesn't end the tag. When no '>' comes, the loop stops at the
    // length and the returned end lies one past it, which is why segment_end clips the value.
    int at = start + 1;
    for (bool quoted = false; at < text.length() && (quoted || text[at] != '>'); ++at)
        if (text[at] == '"') quoted = !quoted;
    const bool is_end_tag = text[start + 1] == '/';
    const bool is_empty_element = text[at - 1] == '/';
    return {at + 1, is_end_tag ? -1 : is_empty_element ? 0 : 1, false};
}

// Just past the next segment that starts at `from`: an element with all inside it, a declaration or a
// comment, with the text before it. Text, comments and CDATA inside an element end nothing.
int segment_end(const str& text, int from) {
    // For "<a><b/>x</a>" the depth goes 1, 1, 0, and the segment ends behind the last tag. CDATA
    // at depth 0 changes nothing and ends nothing, so it stays with the markup after it.
    int depth = 0;
    for (int at = text.find('<', from); at >= 0; at = text.find('<', at)) {
        const markup found = scan_markup(text, at);
        depth += found.depth_change;
        if (depth == 0 && !found.is_text) return std::min(found.end, text.length());
        at = found.end;
    }
    return text.length();
}

// Calls `visit` with each segment of the text, in order.
template <class Visitor>
void for_each_segment(const str& text, Visitor&& visit) {
    // Each pass moves on by at least one character, because a segment ends behind the '<' it found
    // or at the end of the text.
    for (int at = 0; at < text.length();) {
        const int end = segment_end(text, at);
        visit(text.substr(at, end - at));
        at = end;
    }
}

// There is no test of the length: the loop relies on str giving something other than white space
// for an index past the end.
int skip_space(const str& text, int at) {
    while (ascii::is_space(text[at])) ++at;
    return at;
}

// The first character of a name gets the same test as the others, so a name may begin with a
// digit.
bool is_name_character(uint8_t c) {
    return ascii::is_alnum(c) || str::one_of(c, "-_:");
}

// The code point that a reference stands for; nothing when it is none that we know.
std::optional<uint32_t> resolve_reference(const str& name) {
    // Takes what stands between '&' and ';'. "lt" is found in the table, "#65" is read as decimal
    // and "#x41" as hexadecimal, both giving 65. Only a small 'x' marks hexadecimal.
    for (const entity& known : entities)
        if (name.cmp(known.name)) return static_cast<uint8_t>(known.character);
    if (name[0] != '#') return std::nullopt;
    const bool is_hex = name.length() >= 3 && name[1] == 'x';
    return is_hex ? static_cast<uint32_t>(utils::hex2dec(name.substr(2))) : name.substr(1).uvalue();
}

// Code points beyond 21 bits have no UTF-8 form, so such a reference is removed.
void append_utf8(str& text, uint32_t code_point) {
    if (code_point < 0x80)
        text += static_cast<char>(code_point);
    else
        text += utils::utf8(code_point);
}

// `copied` is the end of the input already dealt with. In "a&lt;b" the '&' is at 1 and the name
// ends at 4, so "a" and "<" are appended, `copied` becomes 5 and the "b" follows at the end. An
// unknown reference doesn't move `copied`, so it is later copied as written.
str decode_references(const str& xml) {
    str text;
    int copied = 0;
    int name_end = 0; // kept from one '&' to the next, so that a run of them costs a single scan
    for (int at = xml.find('&'); at >= 0; at = xml.find('&', std::max(at + 1, copied))) {
        // In "&&&lt;" the first scan reaches the ';' and the next two start there. The names tried
        // are "&&lt", "&lt" and "lt", and only the last is known.
        name_end = std::max(name_end, at + 1);
        while (name_end < xml.length() && !str::one_of(xml[name_end], ";\r\n")) ++name_end;
        if (const auto code_point = resolve_reference(xml.substr(at + 1, name_end - at - 1))) {
            text += xml.substr(copied, at - copied);
            append_utf8(text, *code_point);
            copied = name_end + 1;
        }
    }
    // A resolved reference leaves `copied` at 2 or more, so 0 means that nothing was replaced.
    if (copied == 0) return xml;
    text += xml.substr(copied);
    return text;
}

// The test is made on the raw text: a blank written as "&#32;" is not white space here and is
// kept.
str decode_beside_cdata(const str& xml) {
    return xml.strip(str::lws).empty() ? str() : decode_references(xml);
}

const entity* entity_for(char character) {
    for (const entity& known : entities)
        if (known.character == character) return &known;
    return nullptr;
}

} // namespace

xml_tree::xml_tree(const str& text, bool skip_prolog) {
    if (!skip_prolog) {
        parse(text.strip(str::lws));
        return;
    }
    // Declarations and comments leave the name empty, so the loop goes on to the next segment and
    // stops at the first that yields a name.
    for (int at = 0; name_.empty() && at < text.length();) {
        const int end = segment_end(text, at);
        parse(text.substr(at, end - at));
        at = end;
    }
}

// Expects one segment as segment_end cuts it. Returning early leaves all members empty, which is
// how the other methods recognise a segment that is no element.
void xml_tree::parse(const str& text) {
    const int tag = skip_space(text, 0);
    if (text[tag] != '<') return;
    const int name_start = skip_space(text, tag + 1);
    if (text[name_start] == '?' || text[name_start] == '!') return;

    int name_end = name_start;
    while (is_name_character(text[name_end])) ++name_end;
    name_ = text.substr(name_start, name_end - name_start);

    const int tag_end = parse_attributes(text, name_end);
    // Steps over "/>" or ">". In "<a>1</a>" the body starts at 3 and the last '<' is at 4, so the
    // body is "1". In "<a/>" it would start at 4, behind the only '<', and is empty.
    const int body_start = tag_end + (text[tag_end] == '/' ? 2 : 1);
    const int end_tag = text.rfind('<');
    body_ = end_tag > body_start ? text.substr(body_start, end_tag - body_start) : str();
}

// Returns the position of the '/' or '>' that ends the start tag. Only double quotes protect anything.
int xml_tree::parse_attributes(const str& text, int at) {
    attributes_.clear();
    bool quoted = false;
    for (int start = at; at < text.length(); ++at) {
        if (text[at] == '"') quoted = !quoted;
        const bool ends_tag = text[at] == '/' || text[at] == '>';
        if (quoted || !(ends_tag || ascii::is_space(text[at]))) continue;
        // The test skips the empty pieces between adjacent blanks. Storing comes before the break,
        // so an attribute that touches the '>' is kept.
        if (at > start) attributes_.push_back(text.substr(start, at - start));
        if (ends_tag) break;
        start = at + 1;
    }
    return at;
}

str xml_tree::get_segment(str& text) {
    const int end = segment_end(text, 0);
    str segment = text.leftstr(end);
    text = text.substr(end);
    return segment;
}

// Attributes are split and decoded at each look-up. A missing attribute gives the same empty
// result as one with an empty value.
str xml_tree::get_attribute(const str& name) const {
    for (const str& attribute : attributes_)
        if (attribute.get_field(0, '=') == name) return att2txt(attribute.get_rest(1, '='));
    return {};
}

slist<xml_tree> xml_tree::children() const {
    slist<xml_tree> found;
    for_each_segment(body_, [&found](const str& segment) {
        xml_tree child(segment);
        if (!child.name_.empty()) found.push_back(std::move(child));
    });
    return found;
}

// Looks at all segments, so that a later child of the same name overwrites an earlier one. `body`
// is written only on a match.
bool xml_tree::find_last_child(const str& name, str& body) const {
    bool found = false;
    for_each_segment(body_, [&](const str& segment) {
        const xml_tree child(segment);
        if (child.name_ != name) return;
        body = child.body_;
        found = true;
    });
    return found;
}

void xml_tree::get_subtree(const str& name, str& body) const {
    find_last_child(name, body);
}

void xml_tree::get_subelements(const str& name, str& content) const {
    // Decoding depends on a match because `content` may still hold the caller's default, which
    // must not be decoded.
    if (find_last_child(name, content)) content = xml2txt(content);
}

// Unescaped stretches are copied in one go when the next reserved character is met: "a<b" gives
// "a", "&lt;" and then the rest, "b".
str xml_tree::txt2xml(const str& text) {
    str xml;
    int copied = 0;
    for (int at = 0; at < text.length(); ++at) {
        const entity* escape = entity_for(static_cast<char>(text[at]));
        if (!escape) continue;
        xml += text.substr(copied, at - copied);
        xml += '&';
        xml.append(escape->name);
        xml += ';';
        copied = at + 1;
    }
    if (copied == 0) return text;
    xml += text.substr(copied);
    return xml;
}

// Without CDATA, text that is only white space is kept; beside CDATA it is dropped. The inside of
// CDATA is not decoded, so "&lt;" there stays four characters.
str xml_tree::xml2txt(const str& xml) {
    if (!xml.contains(cdata_open)) return decode_references(xml);

    str text;
    str rest = xml;
    for (int open = rest.find(cdata_open); open >= 0; open = rest.find(cdata_open)) {
        text += decode_beside_cdata(rest.leftstr(open));
        rest = rest.substr(open + static_cast<int>(cdata_open.size()));
        const int close = rest.find(cdata_close);
        text += rest.leftstr(close);
        // An unclosed section leaves nothing to search, which ends the loop.
        rest = close < 0 ? str() : rest.substr(close + static_cast<int>(cdata_close.size()));
    }
    return text + decode_beside_cdata(rest);
}

str xml_tree::att2txt(const str& quoted_value) {
    // A text of one character is refused, as a lone quote would otherwise match itself as its own
    // closer.
    const int last = quoted_value.length() - 1;
    if (last < 1 || !str::one_of(quoted_value[0], "\"'") || quoted_value[last] != quoted_value[0])
        return quoted_value;
    const str value = quoted_value.substr(1, last - 1);
    return value.contains_char('&') ? xml2txt(value) : value;
}
