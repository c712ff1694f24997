// The start of the targets that feed a running callhub: their own folder, then callhub with identity 1.
#include "fuzz/support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_enter_own_folder();
    fuzz_start_callhub();
    return 0;
}
