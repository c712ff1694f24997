// The start of the targets that need only a folder of their own for what they write.
#include "fuzz/support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_enter_own_folder();
    return 0;
}
