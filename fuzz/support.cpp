#include "fuzz/support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "runtime/loop/timeout.h"
#include "runtime/time/timestamp.h"

namespace {

int64_t fuzz_time = rtimestamp::s2ticks(1'700'000'000);

} // namespace

std::vector<str> fuzz_pieces(const uint8_t* data, size_t size) {
    static constexpr char separator[] = "\n%%\n";
    static constexpr size_t separator_length = sizeof separator - 1;
    std::vector<str> pieces;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t at = 0; at + separator_length <= size;) {
        if (std::memcmp(text + at, separator, separator_length) == 0) {
            pieces.push_back(str(data + start, static_cast<int>(at - start)));
            at += separator_length;
            start = at;
        } else {
            ++at;
        }
    }
    pieces.push_back(str(data + start, static_cast<int>(size - start)));
    return pieces;
}

void fuzz_enter_own_folder() {
    char folder[] = "/tmp/velk-fuzz-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) std::abort();
    rtimestamp::clock = [] { return fuzz_time; };
}

void fuzz_advance_ms(int64_t ms) {
    timeout_queue& timers = timeout_queue::global_queue;
    for (int delay = timers.delay(); delay >= 0 && delay <= ms; delay = timers.delay()) {
        fuzz_time += rtimestamp::ms2ticks(delay);
        ms -= delay;
        timers.next_if_due();
    }
    fuzz_time += rtimestamp::ms2ticks(ms);
}

void fuzz_run_timers() {
    fuzz_advance_ms(300'000);
}

// A restart that an input asks for (a handset's menu can) is taken as done, and the next input follows. The
// fuzz targets link with --wrap for it.
extern "C" void __wrap__ZN8platform7restartEv() {}

// The product ends at once on a fatal error, without the exit handlers that would let libFuzzer keep the
// input: an input that makes it give up (a length that asks for more memory than a string may hold) is a
// crash here, kept like any other.
extern "C" [[noreturn]] void __wrap__Z5fatalPKc(const char* reason) {
    std::fputs(reason, stderr);
    std::fputc('\n', stderr);
    std::abort();
}
