// The start of callhub: its command line, the preparation of the process and the start of each subsystem, in
// a fixed order. The telephone proper starts later, once, when the first provisioning pass is done.
#pragma once

struct start_options {
    int command_port = 0; // of the command socket; 0 lets the system choose
};

// Each option takes the next word as its value. False for a word that is no option, or an option without
// its value: the process then ends with status 1 and says nothing.
bool read_options(int argc, const char* const* argv, start_options& options);

void start_up(const start_options& options);
// The hooks through which lower subsystems reach higher ones: the calls and the applied address for
// provisioning, the first pass for the telephone's start, the address books for provisioned contacts and the
// factory reset. Part of start_up.
void connect_subsystems();

void start_phone(); // by the first provisioning pass
