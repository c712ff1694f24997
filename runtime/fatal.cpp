/*
 * Writes the reason and leaves through _Exit, which runs no destructors or exit handlers.
 */
#include "runtime/fatal.h"

#include <cstdio>
#include <cstdlib>

void fatal(const char* reason) {
    std::fputs(reason, stderr);
    std::fputc('\n', stderr);
    std::_Exit(EXIT_FAILURE);
}
