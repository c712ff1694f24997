#pragma once

// Ends the process with one line on standard error. It allocates nothing, so it can report exhausted memory.
[[noreturn]] void fatal(const char* reason);
