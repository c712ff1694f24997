#include "runtime/text/xml_check.h"

#include "runtime/containers/slist.h"
#include "runtime/string/ascii.h"

namespace {

constexpr str known_entities[] = {"lt", "gt", "amp", "quot", "apos", "aquot"};

class document_reader {
public:
    explicit document_reader(const str& text) : text_(text) {}

    xml_check check() {
        if (!declaration()) return fail("no XML declaration");
        misc();
        if (at_end() || peek() != '<') return fail("no root element");
        if (!element()) return result_;
        misc();
        if (!at_end()) return fail("text after the root element");
        result_.well_formed = true;
        return result_;
    }

private:
    bool at_end() const { return at_ >= text_.length(); }
    char peek(int ahead = 0) const { return at_ + ahead < text_.length() ? text_[at_ + ahead] : '\0'; }
    bool looking_at(const str& word) const { return text_.substr(at_, word.length()) == word; }

    xml_check fail(const char* fault) {
        if (result_.fault[0] == '\0') {
            result_.fault = fault;
            result_.line = 1;
            for (int i = 0; i < at_ && i < text_.length(); ++i)
                if (text_[i] == '\n') ++result_.line;
        }
        return result_;
    }
    bool failed(const char* fault) {
        fail(fault);
        return false;
    }

    void skip_space() {
        while (!at_end() && ascii::is_space(peek())) ++at_;
    }

    // Up to and past the closing word; false when the text ends before it.
    bool skip_past(const str& closing) {
        const int end = text_.find(closing, at_);
        if (end < 0) return false;
        at_ = end + closing.length();
        return true;
    }

    static bool is_name_start(char c) {
        return ascii::is_alnum(c) || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
    }
    static bool is_name_char(char c) { return is_name_start(c) || c == '.' || c == '-'; }

    str name() {
        const int start = at_;
        if (!is_name_start(peek())) return {};
        while (!at_end() && is_name_char(peek())) ++at_;
        return text_.substr(start, at_ - start);
    }

    bool declaration() {
        if (!looking_at("<?xml") || !ascii::is_space(peek(5))) return false;
        return skip_past("?>");
    }

    // Comments, processing instructions and white space, as may stand before and after the root.
    void misc() {
        for (;;) {
            skip_space();
            if (looking_at("<!--")) {
                if (!skip_past("-->")) return;
            } else if (looking_at("<?")) {
                if (!skip_past("?>")) return;
            } else {
                return;
            }
        }
    }

    // "&lt;", "&#60;" or "&#x3C;", with `at_` on the '&'.
    bool reference() {
        int end = at_ + 1;
        while (end < text_.length() && (is_name_char(text_[end]) || text_[end] == '#')) ++end;
        if (end >= text_.length() || text_[end] != ';') return failed("an '&' that begins no reference");
        const str inside = text_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        if (inside.starts_with("#x")) return is_number(inside.substr(2), 16);
        if (inside.starts_with("#")) return is_number(inside.substr(1), 10);
        for (const str& known : known_entities)
            if (inside == known) return true;
        return failed("an unknown entity");
    }
    bool is_number(const str& digits, int base) {
        for (int i = 0; i < digits.length(); ++i) {
            const int value = ascii::hex_value(digits[i]);
            if (value < 0 || value >= base) return failed("a bad character reference");
        }
        return !digits.empty() || failed("a bad character reference");
    }

    bool attribute_value() {
        const char quote = peek();
        if (quote != '"' && quote != '\'') return failed("an attribute value without quotes");
        ++at_;
        while (!at_end() && peek() != quote) {
            if (peek() == '<') return failed("a '<' in an attribute value");
            if (peek() == '&') {
                if (!reference()) return false;
            } else {
                ++at_;
            }
        }
        if (at_end()) return failed("an attribute value that does not end");
        ++at_;
        return true;
    }

    // The attributes and the end of a start tag; `empty` tells a tag that closes itself.
    bool start_tag_rest(bool& empty) {
        for (;;) {
            const bool spaced = !at_end() && ascii::is_space(peek());
            skip_space();
            if (looking_at("/>")) {
                at_ += 2;
                empty = true;
                return true;
            }
            if (peek() == '>') {
                ++at_;
                empty = false;
                return true;
            }
            if (!spaced) return failed(at_end() ? "a tag that does not end" : "a bad character in a tag");
            if (name().empty()) return failed("a bad attribute name");
            skip_space();
            if (peek() != '=') return failed("an attribute without a value");
            ++at_;
            skip_space();
            if (!attribute_value()) return false;
        }
    }

    bool end_tag(const str& open_name) {
        at_ += 2;
        const str closing = name();
        skip_space();
        if (peek() != '>') return failed("a bad end tag");
        if (closing != open_name) return failed("an end tag that closes another element");
        ++at_;
        return true;
    }

    // One element and everything in it; the open elements wait on a stack rather than the call stack.
    bool element() {
        slist<str> open;
        do {
            if (looking_at("</")) {
                if (open.empty()) return failed("an end tag without its start");
                if (!end_tag(open.back())) {
                    result_.unclosed = open.back();
                    return false;
                }
                open.pop_back();
            } else if (looking_at("<!--")) {
                if (!skip_past("-->")) return failed("a comment that does not end");
            } else if (looking_at("<![CDATA[")) {
                if (!skip_past("]]>")) return failed("a CDATA section that does not end");
            } else if (looking_at("<?")) {
                if (!skip_past("?>")) return failed("a processing instruction that does not end");
            } else if (looking_at("<!")) {
                return failed("a declaration inside the document");
            } else if (peek() == '<') {
                ++at_;
                const str opened = name();
                if (opened.empty()) return failed("a '<' that begins no tag");
                bool empty = false;
                if (!start_tag_rest(empty)) return false;
                if (!empty) open.emplace_back(opened);
            } else if (peek() == '&') {
                if (!reference()) return false;
            } else {
                ++at_;
            }
            if (at_end() && !open.empty()) {
                result_.unclosed = open.back();
                return failed("an element that is not closed");
            }
        } while (!open.empty());
        return true;
    }

    const str& text_;
    int at_ = 0;
    xml_check result_;
};

} // namespace

xml_check check_xml_document(const str& document) {
    return document_reader(document).check();
}

str describe_fault(const xml_check& checked) {
    const str where =
        checked.unclosed.empty() ? str() : str::sprintf(", where <%s> is open", checked.unclosed);
    return str::sprintf("not well-formed XML: %s in line %d%s", checked.fault, checked.line, where);
}
