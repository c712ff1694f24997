// The rewriting rules of NAPTR records (RFC 3402): a rule "!pattern!replacement!flags" applied to a subject.
// The first line of the input is the subject, the rest the rule.
#include "callhub/sip/regex.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const str input = fuzz_bytes(data, size);
    const int line_end = input.find('\n');
    if (line_end < 0) return 0;
    const str subject = input.substr(0, line_end);
    const str rule = input.substr(line_end + 1);
    (void)eval_naptr_enum(subject, rule);
    (void)ere_search(subject, rule, true);
    return 0;
}
