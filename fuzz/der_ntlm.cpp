// The DER and PEM of certificates and keys, and the NTLM challenges of a server. The first byte chooses:
// 0 a certificate's DER, 1 a private key's DER, 2 PEM text with both, 3 an NTLM challenge (its bytes, sent
// as the Base64 that servers give) answered with NTLMv1, 4 the same with NTLMv2.
#include "callhub/security/certificate.h"
#include "callhub/security/ntlm.h"
#include "fuzz/support.h"
#include "runtime/text/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const str bytes = fuzz_bytes(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0: {
        slist<str> chain;
        chain.push_back(bytes);
        const certificate parsed(chain, str());
        break;
    }
    case 1: {
        // Keys of a few hundred bytes only: a large one is slow to derive, not wrong.
        if (bytes.length() > 700) return 0;
        const certificate parsed(slist<str>(), bytes);
        break;
    }
    case 2: {
        certificate parsed;
        parsed.load_text(bytes, bytes);
        break;
    }
    default: {
        ntlm_type2_msg challenge(utils::encode64(bytes), data[0] % 5 == 4, 1'700'000'000);
        if (challenge.valid) {
            (void)challenge.type3_response(str("DOMAIN\\user"), str("password"));
            (void)ntlm_type2_msg::signature(str("<sig text>"), challenge.exported_session_key);
        }
        break;
    }
    }
    return 0;
}
