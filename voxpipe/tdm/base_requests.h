// The voice driver's requests on behalf of callhub (the radio module's reset, the base LED, the reset pin),
// and the loop-back test of slot 0.
#pragma once

// Answers CMD_RESET_BASE for the reset pin; other requests have no answer.
void reset_base(int code);

// True when a marker written to the slot-0 device comes back. The main loop waits while it runs: at most
// 32 frames of the driver, each waited for with a bound.
bool loop_test();
