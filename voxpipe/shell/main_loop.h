// The one select loop of voxpipe. Audio is paced by the slot devices' 10 ms frames and by arriving
// datagrams, so an idle process sleeps in select() until something arrives: it has no timer of its own.
#pragma once

class select_set;

[[noreturn]] void main_loop();

// What one turn watches, in the order in which it serves it.
void watch_descriptors(select_set& set);
