// XML documents as the runtime reads them: the check of a whole document, every element of the tree, its
// attributes and its text.
#include "fuzz/support.h"
#include "runtime/text/xml_check.h"
#include "runtime/text/xml_tree.h"

namespace {

void walk(const xml_tree& element, int depth) {
    (void)element.get_content();
    (void)element.get_attribute(str("id"));
    if (depth > 32) return;
    for (const xml_tree& child : element.children()) walk(child, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const str text = fuzz_bytes(data, size);
    const xml_check checked = check_xml_document(text);
    if (!checked && checked.line < 1) __builtin_trap(); // a fault always names its line
    walk(xml_tree(text, true), 0);
    (void)xml_tree::xml2txt(text);
    (void)xml_tree::att2txt(text);
    return 0;
}
