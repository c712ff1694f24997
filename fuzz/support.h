// What the fuzz targets share. Each target is a program of its own, so its globals are its own too.
//
// Inputs that carry several messages (a dialog, a handshake, a stream cut into reads) are cut at each
// separator line "\n%%\n", so that the seeds stay readable text and the fuzzer can splice messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/net/address.h"
#include "runtime/string/str.h"

// The whole input, as the runtime's string.
inline str fuzz_bytes(const uint8_t* data, size_t size) {
    return str(data, static_cast<int>(size));
}

// The input cut at each separator line.
std::vector<str> fuzz_pieces(const uint8_t* data, size_t size);

// Makes a temporary folder the working folder, for the files that a reader may write, and stills the clock.
// Called once, from LLVMFuzzerInitialize.
void fuzz_enter_own_folder();

// Time stands still but for this, which fires every timer whose deadline it passes, as the main loop would.
void fuzz_advance_ms(int64_t ms);

// Five minutes pass: the time-outs of what the input left running fire, as the main loop would fire them.
void fuzz_run_timers();

// callhub with identity 1 ("alice" at 192.0.2.10) on handset 1: the SIP messages that calls and the
// registration send are dropped before any socket, and the media commands go to a socket that nobody reads.
void fuzz_start_callhub();

// Frees every call and ends what the last input left running, so that each input starts alike.
void fuzz_reset_calls();

ip_port fuzz_peer(); // 192.0.2.10:5060, where identity 1's registrar is
