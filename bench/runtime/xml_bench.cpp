/*
 * Times reading, unescaping and escaping XML through xml_tree on generated input of about 64 KiB
 * and 1 MiB. The builders run before each timed loop, so only the xml_tree work and the small loop
 * around it are measured. Each benchmark reports bytes per second, which makes the two sizes
 * comparable: a rate that falls at 1 MiB means the cost grows faster than the input.
 */
#include <benchmark/benchmark.h>

#include "runtime/text/xml_tree.h"

namespace {

constexpr int small_input = 64 << 10, large_input = 1 << 20;

// A settings file as provisioning serves it, of about `size` bytes.
str settings_document(int size) {
    str xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- provisioned -> by hand -->\n<settings>\n";
    // The length is tested before a record is added, so the result exceeds size by up to one
    // record plus the closing tag.
    for (int i = 0; xml.length() < size; ++i)
        xml += str::sprintf("  <phone-settings perm=\"RW\" idx=\"%d\"><user_name>%d &amp; co</user_name>"
                            "<user_pass><![CDATA[p]w%d\r\n]]></user_pass></phone-settings>\n",
                            i % 9 + 1, i, i);
    return xml + "</settings>\n";
}

str escaped_text(int size) {
    str xml;
    while (xml.length() < size)
        xml += "Caf&#233; &lt;Front desk&gt; &amp; &quot;Lobby&quot; <![CDATA[a]b]]> ";
    return xml;
}

void xml_walk_settings(benchmark::State& state) {
    const str document = settings_document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const xml_tree settings(document, true);
        int found = 0;
        // The loop has no step of its own: get_segment() must shorten rest on each pass, or the
        // walk never ends.
        for (str rest = settings.get_body(); !rest.empty();) {
            const xml_tree child(xml_tree::get_segment(rest));
            str password;
            child.get_subelements("user_pass", password);
            found += password.length();
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * document.length());
}

void xml_decode_text(benchmark::State& state) {
    const str xml = escaped_text(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(xml_tree::xml2txt(xml));
    state.SetBytesProcessed(state.iterations() * xml.length());
}

void xml_escape_text(benchmark::State& state) {
    // Unescaping first makes the text shorter than the argument, so throughput is counted on its
    // real length.
    const str text = xml_tree::xml2txt(escaped_text(static_cast<int>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(xml_tree::txt2xml(text));
    state.SetBytesProcessed(state.iterations() * text.length());
}

BENCHMARK(xml_walk_settings)->Arg(small_input)->Arg(large_input);
BENCHMARK(xml_decode_text)->Arg(small_input)->Arg(large_input);
BENCHMARK(xml_escape_text)->Arg(small_input)->Arg(large_input);

} // namespace
