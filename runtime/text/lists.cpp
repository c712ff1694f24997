#include "runtime/text/lists.h"

namespace utils {
namespace {

int find_unquoted(const str& text, char separator, int from) {
    bool quoted = false;
    for (int at = from; at < text.length(); ++at) {
        if (quoted && text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            quoted = !quoted;
        else if (!quoted && text[at] == static_cast<uint8_t>(separator))
            return at;
    }
    return text.length();
}

} // namespace

str create_list(const slist<str>& items) {
    str text;
    for (const str& item : items) {
        if (!text.empty()) text += ' ';
        text += item;
    }
    return text;
}

slist<str> split_list(const str& text, char separator) {
    slist<str> items;
    for (int begin = 0, end = 0; begin < text.length(); begin = end + 1) {
        end = text.find(separator, begin);
        if (end < 0) end = text.length();
        if (end > begin) items.push_back(text.substr(begin, end - begin));
    }
    return items;
}

str char_parameter(const str& list, const str& name, char separator) {
    for (int begin = 0, end = 0; begin < list.length(); begin = end + 1) {
        end = find_unquoted(list, separator, begin);
        const str element = list.substr(begin, end - begin).strip(str::lws);
        const int equals = element.find('=');
        if (element.leftstr(equals).rstrip(str::lws) == name)
            return element.substr(equals + 1).lstrip(str::lws).strip('"');
    }
    return {};
}

slist<str> mime_split_up(const str& body, const str& boundary) {
    const str delimiter = "--" + boundary;
    slist<str> parts;
    str rest = body;
    for (int found = rest.find(delimiter); found >= 0; found = rest.find(delimiter)) {
        if (found > 0) parts.push_back(rest.leftstr(found));
        rest = rest.substr(found + delimiter.length());
        if (rest.starts_with("--")) break;
        if (rest.starts_with(str::crlf)) rest = rest.substr(2);
    }
    return parts;
}

} // namespace utils
