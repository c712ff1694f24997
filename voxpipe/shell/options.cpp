/*
 * Walks the command line once, looks each word up in a table and lets the entry's function change
 * the caller's options. The globals for the address families are not touched here; the caller
 * copies the result into them.
 */
#include "voxpipe/shell/options.h"

#include <string_view>

bool ipv4 = true;
bool ipv6 = true;

namespace {

enum class option_kind { flag, number, text };

struct option_word {
    std::string_view word;
    option_kind kind;
    void (*apply)(voxpipe_options& options, const str& value);
};

// The two family words each set both flags, so the last one wins: "--ipv4 --ipv6" leaves IPv6
// alone switched on.
constexpr option_word option_words[] = {
    {"--log", option_kind::number, [](voxpipe_options& o, const str& v) { o.log = v.value(); }},
    {"--port", option_kind::number, [](voxpipe_options& o, const str& v) { o.port = v.value(); }},
    {"--tunnel", option_kind::text, [](voxpipe_options& o, const str& v) { o.tunnel = v; }},
    {"--tdm", option_kind::text, [](voxpipe_options& o, const str& v) { o.tdm = v; }},
    {"--dest-ip", option_kind::text,
     [](voxpipe_options& o, const str& v) { o.dest.address = utils::compact_ip(v); }},
    {"--dest-port", option_kind::number, [](voxpipe_options& o, const str& v) { o.dest.port = v.value(); }},
    {"--debug", option_kind::flag, [](voxpipe_options& o, const str&) { o.debug = true; }},
    {"--ipv4", option_kind::flag, [](voxpipe_options& o, const str&) { o.ipv4 = true, o.ipv6 = false; }},
    {"--ipv6", option_kind::flag, [](voxpipe_options& o, const str&) { o.ipv6 = true, o.ipv4 = false; }},
};

const option_word* find_option(std::string_view word) {
    for (const option_word& option : option_words)
        if (option.word == word) return &option;
    return nullptr;
}

} // namespace

options_outcome parse_options(int argc, const char* const* argv, voxpipe_options& options) {
    bool unknown = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--version") return options_outcome::show_version;
        const option_word* option = find_option(word);
        // A word that needs a value but stands last, such as a closing "--port", counts as
        // unknown. Parsing goes on regardless, so a later "--version" is still obeyed.
        if (!option || (option->kind != option_kind::flag && i + 1 >= argc)) {
            unknown = true;
            continue;
        }
        // The increment consumes the value, which is therefore not looked up as an option: in
        // "--tdm --debug" the device name becomes "--debug".
        const str value = option->kind == option_kind::flag ? str() : str(argv[++i]);
        option->apply(options, value);
    }
    return unknown ? options_outcome::unknown_word : options_outcome::run;
}
