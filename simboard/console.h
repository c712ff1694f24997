// The console's commands, one a line; each prints one line, an error included.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simboard/radio_line.h"
#include "simboard/radio_module.h"
#include "simboard/voice_slot.h"

namespace simboard {

struct board {
    std::vector<std::unique_ptr<voice_slot>> slots;
    std::unique_ptr<radio_line> radio;
    std::unique_ptr<radio_module> module;
    std::array<int, handset_count + 1> recording_slot{}; // by handset number; -1 when not recording
    bool quitting = false;
};

// What a handset heard is written when its call ends.
void end_recording(board& board, int handset, const std::function<void(const std::string&)>& print);

void run_command(board& board, const std::string& line, const std::function<void(const std::string&)>& print);

} // namespace simboard
