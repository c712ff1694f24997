// Listening sockets in a select loop. When accept fails (out of descriptors, say), the listener stays ready;
// so all listeners rest for a moment instead of turning the loop into a busy one.
#pragma once

#include "runtime/loop/descriptor.h"
#include "runtime/loop/select_set.h"

void watch_listener(select_set& sets, int listener);
descriptor accept_connection(int listener);
