// simboard, the simulated board: four voice slots, and the radio module with nine handsets on its serial
// line, with a console on standard input that takes one command a line and prints one line for each.
//
//   simboard [--dir FOLDER] [--trace FILE]   the slots are FOLDER/kvt0 to kvt3, the radio line FOLDER/radio;
//                                            FILE (/dev/stdout for the console) gets what the driver and the
//                                            module see, one line each
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "simboard/console.h"
#include "simboard/radio_line.h"
#include "simboard/voice_slot.h"

namespace {

constexpr uint64_t max_ticks_per_wake = 5; // as many frames as a driver holds

struct options {
    std::string folder = ".";
    std::string trace_file;
};

void print_line(const std::string& line) {
    std::cout << line << std::endl;
}

simboard::voice_slot::printer tracer(const options& chosen) {
    if (chosen.trace_file.empty()) return [](const std::string&) {};
    if (chosen.trace_file == "/dev/stdout") return print_line; // in order with the console's lines
    auto file = std::make_shared<std::ofstream>(chosen.trace_file, std::ios::app);
    return [file](const std::string& line) { *file << line << std::endl; };
}

int start_clock() {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const itimerspec every_10ms{{0, 10'000'000}, {0, 10'000'000}};
    timerfd_settime(fd, 0, &every_10ms, nullptr);
    return fd;
}

// A late wake-up catches up, but not beyond what a driver would hold.
void run_clock(int clock, simboard::board& board) {
    uint64_t expirations = 0;
    if (read(clock, &expirations, sizeof expirations) != sizeof expirations) return;
    for (uint64_t i = 0; i < std::min(expirations, max_ticks_per_wake); ++i) {
        for (auto& slot : board.slots) slot->tick();
        board.module->tick();
    }
}

// The options, or nothing when the command line is not understood.
std::optional<options> options_of(int argc, char** argv) {
    options chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--trace" && i + 1 < argc) {
            chosen.trace_file = argv[++i];
        } else if (word == "--dir" && i + 1 < argc) {
            chosen.folder = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return chosen;
}

void build(simboard::board& board, const options& chosen) {
    const std::string& folder = chosen.folder;
    for (int slot = 0; slot < simboard::slot_count; ++slot)
        board.slots.push_back(std::make_unique<simboard::voice_slot>(
            slot, folder + "/kvt" + std::to_string(slot), print_line, tracer(chosen)));
    board.radio = std::make_unique<simboard::radio_line>(folder + "/radio", print_line);
    board.module = std::make_unique<simboard::radio_module>(
        folder, print_line, tracer(chosen), [&board](const std::string& bytes) { board.radio->send(bytes); });
    board.recording_slot.fill(-1);
    board.module->on_call_end([&board](int handset) { simboard::end_recording(board, handset, print_line); });
    board.radio->listen([&board](const std::string& bytes) { board.module->receive(bytes); });
    for (auto& slot : board.slots)
        slot->on_request([&board](int request) {
            if (request == simboard::request_restart_module) board.module->reset();
        });
}

// False at the end of the input.
bool read_console(simboard::board& board, std::string& pending_input) {
    char buffer[4096];
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) return false;
    pending_input.append(buffer, static_cast<size_t>(count));
    for (size_t end; !board.quitting && (end = pending_input.find('\n')) != std::string::npos;) {
        const std::string line = pending_input.substr(0, end);
        pending_input.erase(0, end + 1);
        simboard::run_command(board, line, print_line);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<options> chosen = options_of(argc, argv);
    if (!chosen) {
        std::cerr << "usage: simboard [--dir FOLDER] [--trace FILE]\n";
        return 2;
    }
    simboard::board board;
    build(board, *chosen);
    const int clock = start_clock();
    print_line("simboard ready");

    std::string pending_input;
    while (!board.quitting) {
        std::vector<pollfd> set{{STDIN_FILENO, POLLIN, 0}, {clock, POLLIN, 0}};
        board.radio->add_descriptors(set);
        for (const auto& slot : board.slots) slot->add_descriptors(set);
        if (poll(set.data(), set.size(), -1) < 0) continue;

        if (set[0].revents && !read_console(board, pending_input)) break;
        if (set[1].revents) run_clock(clock, board);
        for (size_t i = 2; i < set.size(); ++i) {
            board.radio->serve(set[i]);
            for (const auto& slot : board.slots) slot->serve(set[i]);
        }
    }
    close(clock);
    return 0;
}
