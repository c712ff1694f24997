// Page expansion: {lng N} and {ssi ...} are replaced while a page goes out; every other brace, as in script
// code and style sheets, stays as it is. The suppress count of the connection hides the text that a
// condition excludes; it carries over into and out of included files.
#include "callhub/shell/settings/language.h"
#include "callhub/web/http_request.h"
#include "callhub/web/sessions.h"
#include "callhub/web/template_commands.h"
#include "runtime/log/log.h"
#include "runtime/text/html.h"

namespace {

constexpr std::string_view blanks = " \t";
// Serves both as the length compared and, plus one for the blank, as the offset of the first word.
constexpr int head_length = 4; // "{ssi" or "{lng", then a blank before the words

// A file that includes itself would otherwise recurse until the stack is gone.
constexpr int max_include_depth = 8;
// Counts the filter_file calls now on the stack, across all requests. The refusal at the limit
// returns before the increment, and the loop is left by break only, so each increment meets its
// decrement.
int include_depth = 0;

// These are the return values of the template commands: ssi_sel answers 1 or 2, which filter_file
// turns into a cut.
enum cut_back { cut_none = 0, cut_to_blank = 1, cut_to_equals = 2 };

// Down to the body's second character; where the byte is not found the body becomes empty.
void cut_body_back(str& body, char byte) {
    // The byte found goes too: a body ending in ` selected="` becomes ` selected` when cut at '=',
    // and loses the whole attribute when cut at the blank.
    for (int at = body.length() - 1; at >= 1; --at) {
        if (body[at] == static_cast<uint8_t>(byte)) {
            body = body.leftstr(at);
            return;
        }
    }
    body.clear();
}

// Limits names after '$' to a to z, so "$line2" reads the variable "line" and keeps the "2" as
// text.
bool is_name_letter(uint8_t byte) {
    return byte >= 'a' && byte <= 'z';
}

} // namespace

// Splits the first line of the text only. Words beyond max_words are dropped.
template_words::template_words(const str& text) {
    const int end = [&] {
        for (int at = 0; at < text.length(); ++at)
            if (text[at] == '\r' || text[at] == '\n') return at;
        return text.length();
    }();
    int at = 0;
    while (at < end && count < max_words) {
        while (at < end && str::one_of(text[at], blanks)) ++at;
        const int start = at;
        while (at < end && !str::one_of(text[at], blanks)) ++at;
        // Trailing blanks leave start at the end, and this test keeps them from becoming an empty
        // word.
        if (at > start) words[count++] = text.substr(start, at - start);
    }
}

const str& template_words::operator[](int index) const {
    // Static because a reference is returned. The empty answer past the last word is also what
    // ends the option loops of the select commands.
    static const str missing;
    return index >= 0 && index < count ? words[index] : missing;
}

str session_variable(const http_request& request, const str& name) {
    if (!request.session) return str();
    const str* value = request.session->variables.lookup(name);
    return value ? *value : str();
}

void set_session_variable(http_request& request, const str& name, const str& value) {
    // Without a session the value is dropped; with one, an existing variable is overwritten.
    if (request.session) request.session->variables[name] = value;
}

// Replaces each $name by its session variable: with line set to "2", "user$line" becomes "user2".
// A missing variable leaves nothing behind. Inserted values are not scanned again, so a '$' inside
// one stays.
str http_request::expand_string(const str& text) const {
    str expanded;
    for (int at = 0; at < text.length();) {
        if (text[at] != '$') {
            expanded += text[at++];
            continue;
        }
        const int start = ++at;
        while (at < text.length() && is_name_letter(text[at])) ++at;
        expanded += session_variable(*this, text.substr(start, at - start));
    }
    return expanded;
}

// Appends the expanded text to body. An included file comes back here through handle_ssi and
// ssi_file, and writes to the same body under the same suppress_count.
void http_request::filter_file(const str& text) {
    if (include_depth >= max_include_depth) {
        log_line(LOG_HTTP, 1, "Template files included too deeply");
        return;
    }
    ++include_depth;
    int at = 0;
    while (at < text.length()) {
        const int brace = text.find('{', at);
        if (brace < 0) {
            body += text.substr(at);
            break;
        }
        const str head = text.substr(brace, head_length);
        if (head != "{ssi" && head != "{lng") {
            // The brace goes out with the text before it and the search resumes right behind it,
            // so a command that directly follows a plain brace is still found.
            if (suppress_count == 0) body += text.substr(at, brace + 1 - at);
            at = brace + 1;
            continue;
        }
        // The first closing brace ends the command, so its arguments cannot contain one.
        const int close = text.find('}', brace);
        if (close < 0) {
            // An unterminated command: the rest goes out as it stands.
            if (suppress_count == 0) body += text.substr(at, brace - at);
            body += text.substr(brace);
            break;
        }
        // Must go out before the command runs: commands append to body, and a cut works back from
        // its end.
        if (suppress_count == 0) body += text.substr(at, brace - at);
        // For "{lng 12}" at position 0 the words start at 5 and the brace closes at 7, which
        // leaves "12". For "{ssi}" it closes at 4, before the words, and the command is empty.
        const int words = brace + head_length + 1;
        const str inner = close > words ? text.substr(words, close - words).strip(blanks) : str();
        at = close + 1;
        if (head == "{lng") {
            if (suppress_count == 0) body += lang_get(inner.value());
            continue;
        }
        // Called even while output is suppressed, since handle_ssi must still count the
        // conditions.
        const int cut = handle_ssi(inner);
        if (cut == cut_none) continue;
        cut_body_back(body, cut == cut_to_blank ? ' ' : '=');
        // The cut removed the opening quote of the attribute, so the template's closing quote is
        // skipped as well.
        if (text[at] == '"') ++at;
    }
    --include_depth;
}

// Conditions, variables and inclusion.
namespace {

// A missing variable and a missing word both read as empty, so a condition without a value tests
// for an empty variable.
bool variable_differs(const http_request& request, const template_words& words) {
    return session_variable(request, words[1]) != words[2];
}

// Nothing remembers the outcome of a condition: fi repeats the test to decide whether to count
// down. It must therefore name the same variable and value as its if, and the variable must not
// change in between, or suppress_count no longer returns to its earlier value.
int ssi_if(http_request& request, const template_words& words) {
    if (variable_differs(request, words)) ++request.suppress_count;
    return 0;
}
int ssi_fi(http_request& request, const template_words& words) {
    if (variable_differs(request, words)) --request.suppress_count;
    return 0;
}
// The inverse of ssi_if, to be closed by fin. Closing it with fi would count down in the opposite
// case.
int ssi_ifn(http_request& request, const template_words& words) {
    if (!variable_differs(request, words)) ++request.suppress_count;
    return 0;
}
int ssi_fin(http_request& request, const template_words& words) {
    if (!variable_differs(request, words)) --request.suppress_count;
    return 0;
}

// Name and value are both expanded, so a variable can be addressed through another. The value is a
// single word in the template, though an expanded variable may bring blanks into it.
int ssi_set(http_request& request, const template_words& words) {
    set_session_variable(request, request.expand_string(words[1]), request.expand_string(words[2]));
    return 0;
}

int ssi_var(http_request& request, const template_words& words) {
    request.body += session_variable(request, request.expand_string(words[1]));
    return 0;
}
int ssi_var_html(http_request& request, const template_words& words) {
    request.body += get_html_text(session_variable(request, request.expand_string(words[1])));
    return 0;
}
int ssi_var_input(http_request& request, const template_words& words) {
    request.body += get_field_text(session_variable(request, request.expand_string(words[1])));
    return 0;
}

// Names like any request path: inside the web folder, never above it.
int ssi_file(http_request& request, const template_words& words) {
    // Taken as written, without expanding '$'.
    const str& name = words[1];
    if (!str::is_safe_path(name) || name.starts_with("/") || name.starts_with("\\")) {
        log_line(LOG_HTTP, 1, "Template file %s refused", name);
        return 0;
    }
    const str content = str::read_file(path_to_http_files + name);
    if (!content.empty()) request.filter_file(content);
    return 0;
}

// handle_ssi compares whole words from the top. The flag tells whether the command needs a
// session; without one such a command yields nothing.
constexpr template_command template_commands[] = {
    {"set", true, ssi_set},
    {"load", true, ssi_load},
    {"var", true, ssi_var},
    {"var-html", true, ssi_var_html},
    {"var-input", true, ssi_var_input},
    {"file", true, ssi_file},
    {"version", false, ssi_version},
    {"rfpi", false, ssi_rfpi},
    {"mac", false, ssi_mac},
    {"serial", false, ssi_serial},
    {"login_notice", false, ssi_login_notice},
    {"uptime", true, ssi_uptime},
    {"settings", true, ssi_settings},
    {"log", true, ssi_log},
    {"dnscache", true, ssi_dnscache},
    {"reset_time", true, ssi_reset_time},
    {"max_mem", true, ssi_max_mem},
    {"pcap_number", true, ssi_pcap_number},
    {"pcap_size", true, ssi_pcap_size},
    {"handset.txt", true, ssi_handset_txt},
    {"base.txt", true, ssi_base_txt},
    {"input-bool", true, ssi_input_bool},
    {"input-str", true, ssi_input_str},
    {"input-str-idx", true, ssi_input_str_idx},
    {"input-pass", true, ssi_input_pass},
    {"input-int", true, ssi_input_int},
    {"input-intl", true, ssi_input_intl},
    {"input-enum", true, ssi_input_enum},
    {"input-inum", true, ssi_input_inum},
    {"input-cgroup", true, ssi_input_cgroup},
    {"sel", true, ssi_sel},
    {"adrbook", true, ssi_adrbook},
    {"rss-list", true, ssi_rss_list},
    {"regstat", true, ssi_regstat},
    {"regtext", true, ssi_regtext},
    {"callstat", true, ssi_callstat},
    {"hsstat", true, ssi_hsstat},
    {"configured_hs", true, ssi_configured_hs},
    {"list_zones", true, ssi_list_zones},
    {"list_handsets", true, ssi_list_handsets},
    {"list_add_handsets_incoming", true, ssi_list_add_handsets_incoming},
};

// These run while output is suppressed too, so that nested conditions balance.
constexpr template_command condition_commands[] = {
    {"if", true, ssi_if},
    {"fi", true, ssi_fi},
    {"ifn", true, ssi_ifn},
    {"fin", true, ssi_fin},
};

} // namespace

// Conditions come first, then the suppress test, then the table. Without a session conditions are
// not evaluated and fall through as unknown words without a log line, so the text of both branches
// goes out.
int http_request::handle_ssi(const str& command_text) {
    // Lives until the command returns, so references to its words stay valid while an included
    // file is expanded.
    const template_words words(command_text);
    const str& word = words[0];
    if (session) {
        for (const template_command& command : condition_commands)
            if (word == command.word) return command.run(*this, words);
    }
    if (suppress_count != 0) return 0;
    for (const template_command& command : template_commands) {
        if (word != command.word) continue;
        if (command.needs_session && !session) return 0;
        return command.run(*this, words);
    }
    if (session) log_line(LOG_HTTP, 1, "Unknown SSI command %s", word);
    return 0;
}
