#include "runtime/text/html.h"

#include "runtime/string/ascii.h"

str get_html_text(const str& text) {
    str html;
    bool indenting = true;
    for (int at = 0; at < text.length(); ++at) {
        const uint8_t byte = text[at];
        if (ascii::is_line_break(byte)) {
            html += "<br>\n";
            if (ascii::is_line_break(text[at + 1])) ++at;
        } else if (byte == ' ' && indenting) {
            html += "&nbsp;";
        } else if (str::one_of(byte, "&<>")) {
            html += str::sprintf("&#%d;", byte);
        } else {
            html += byte;
        }
        indenting = ascii::is_line_break(byte) || (indenting && byte == ' ');
    }
    return html;
}
