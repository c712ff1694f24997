/*
 * Runs the text commands that drive a simulated board. A line is split into words and matched
 * against a table by name and number of words; the entry's function then checks the words, acts on
 * a voice slot, the radio line or the radio module, and answers through the printer it is given.
 * Two templates wrap the commands that take a slot or a handset, so their functions get a checked
 * target. Recordings started for a handset are remembered on the board by slot, so that they can
 * be closed by handset number later.
 */
#include "simboard/console.h"

#include <sstream>

#include "simboard/wav.h"

namespace simboard {
namespace {

using printer = std::function<void(const std::string&)>;
using arguments = std::vector<std::string>;

struct console_command {
    const char* name;
    // Help prints the part before the first ':', so the words themselves must not hold one.
    const char* usage;     // the words, then what it does
    // Must be met exactly. A command with an optional word has two entries of the same name, and
    // its function may index `words` up to this count without a test.
    size_t argument_count; // words after the name
    void (*run)(board& board, const arguments& words, const printer& print);
};

// Takes a single digit, which works as long as there are at most ten slots. On failure `slot` is
// left as it was.
bool read_slot(const std::string& word, int& slot) {
    if (word.size() != 1 || word[0] < '0' || word[0] >= '0' + slot_count) return false;
    slot = word[0] - '0';
    return true;
}

bool read_handset(const std::string& word, int& number) {
    // For a character that is no digit the difference is below 0 or above 9, so is_handset_number
    // has to refuse such values.
    if (word.size() != 1 || !is_handset_number(word[0] - '0')) return false;
    number = word[0] - '0';
    return true;
}

// `who` names the slot or the handset in the line that is printed.
void say_into(voice_slot& slot, const std::string& file, const std::string& who, const printer& print) {
    std::string error;
    auto samples = read_wav(file, error);
    if (!samples) return print(error);
    // Rounded up, so a last partial frame counts: with 80 samples to a frame, 81 samples are 2
    // frames. It has to be counted before the samples are moved into the slot.
    const size_t frames = (samples->size() + frame_samples - 1) / frame_samples;
    slot.say(std::move(*samples));
    print(who + ": saying " + file + " (" + std::to_string(frames) + " frames)");
}

bool read_switch(const std::string& word, bool& on) {
    if (word != "on" && word != "off") return false;
    on = word == "on";
    return true;
}

// Appends to `bytes`, so callers pass an empty string. "0aFF" gives the two bytes 0x0a and 0xff,
// and no digits at all is valid and gives none. After a failure the pairs before the bad one are
// still in `bytes`, which must then not be used.
bool read_hex(const std::string& digits, std::string& bytes) {
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const std::string pair = digits.substr(i, 2);
        // Checked before std::stoi, which would accept a sign or a leading blank and stop quietly
        // at a bad second digit.
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return true;
}

// A command on one slot: checks the slot number, then runs.
template <void (*Run)(voice_slot&, const arguments&, const printer&)>
void on_slot(board& board, const arguments& words, const printer& print) {
    // The handler is a template argument, so each instance is a plain function that fits the
    // table's pointer. `words[1]` exists because run_command has checked the count.
    int slot = 0;
    // The range is written out in the message and has to be changed along with slot_count.
    if (!read_slot(words[1], slot)) return print("bad slot " + words[1] + ": slots are 0 to 3");
    Run(*board.slots[slot], words, print);
}

void say(voice_slot& slot, const arguments& words, const printer& print) {
    say_into(slot, words[2], "slot " + words[1], print);
}

void record(voice_slot& slot, const arguments& words, const printer& print) {
    slot.record(words[2]);
    print("slot " + words[1] + ": recording " + words[2]);
}

void record_frames(voice_slot& slot, const arguments& words, const printer& print) {
    // std::stoul would take a leading sign and ignore trailing letters, so anything but digits is
    // refused first.
    if (words[3].find_first_not_of("0123456789") != std::string::npos)
        return print("slot-record takes a number of frames");
    slot.record(words[2], std::stoul(words[3]));
    print("slot " + words[1] + ": recording " + words[2] + " for " + words[3] + " frames");
}

// Prints the slot's own report, the same text that end_recording rewrites for a handset.
void stop(voice_slot& slot, const arguments&, const printer& print) {
    print(slot.stop_recording());
}

void echo(voice_slot& slot, const arguments& words, const printer& print) {
    bool on = false;
    // A word other than on or off leaves the slot's setting untouched.
    if (!read_switch(words[2], on)) return print("echo takes on or off");
    slot.set_echo(on);
    print("slot " + words[1] + ": echo " + words[2]);
}

void dead(voice_slot& slot, const arguments& words, const printer& print) {
    bool on = false;
    if (!read_switch(words[2], on)) return print("dead takes on or off");
    slot.set_dead(on);
    print("slot " + words[1] + ": dead " + words[2]);
}

void pin(board& board, const arguments& words, const printer& print) {
    if (words[1].find_first_not_of("0123456789") != std::string::npos) return print("pin takes a number");
    // Each slot is given the value, so that all of them read the same pin.
    for (auto& slot : board.slots) slot->set_reset_pin(std::stoi(words[1]));
    print("reset pin " + words[1]);
}

void radio_hold(board& board, const arguments& words, const printer& print) {
    bool on = false;
    if (!read_switch(words[1], on)) return print("radio-hold takes on or off");
    board.radio->hold(on);
    print("radio: hold " + words[1]);
}

void radio_send(board& board, const arguments& words, const printer& print) {
    std::string bytes;
    // The whole word is decoded before anything is sent, so one bad digit means that no byte goes
    // out.
    if (!read_hex(words[1], bytes)) return print("radio-send takes hex digits");
    print(board.radio->send(bytes) ? "radio: sent " + std::to_string(bytes.size()) + " bytes"
                                   : "radio: could not send");
}

void radio_expect(board& board, const arguments& words, const printer& print) {
    if (words[1].find_first_not_of("0123456789") != std::string::npos)
        return print("radio-expect takes a number");
    // Prints nothing itself; the count is only handed to the radio.
    board.radio->expect(std::stoul(words[1]));
}

void radio_save(board& board, const arguments& words, const printer& print) {
    print(board.radio->save(words[1])
              ? "radio: saved " + std::to_string(board.radio->received()) + " bytes to " + words[1]
              : "radio: could not write " + words[1]);
}

// A command for one handset: checks its number, then runs.
template <void (*Run)(radio_module&, int, const arguments&, const printer&)>
void on_handset(board& board, const arguments& words, const printer& print) {
    // The handset counterpart of on_slot: the functions below get the module and a checked number,
    // but still the full list of words, so their own arguments start at `words[2]`.
    int number = 0;
    if (!read_handset(words[1], number)) return print("bad handset " + words[1] + ": handsets are 1 to 9");
    Run(*board.module, number, words, print);
}

// Like most handset commands it prints nothing on success, hence the unnamed printer.
void pair(radio_module& module, int handset, const arguments&, const printer&) {
    module.pair(handset);
}

void dial(radio_module& module, int handset, const arguments& words, const printer&) {
    module.dial(handset, words[2]);
}

void answer(radio_module& module, int handset, const arguments&, const printer&) {
    module.answer_call(handset);
}

void hangup(radio_module& module, int handset, const arguments&, const printer&) {
    module.hang_up(handset);
}

void key(radio_module& module, int handset, const arguments& words, const printer& print) {
    // The module takes a single char, so a longer word is refused rather than cut to its first
    // character.
    if (words[2].size() != 1) return print("key takes one character");
    module.press(handset, words[2][0]);
}

void upgrade(radio_module& module, int handset, const arguments&, const printer&) {
    module.ask_for_firmware(handset);
}

// Three digits at most keep std::stoi from overflowing; leading zeros are fine, so "007" is 7. A
// number above the limit is still stored, so `number` counts only when the result is true.
bool read_number(const std::string& word, int limit, int& number) {
    if (word.empty() || word.size() > 3 || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::stoi(word);
    return number <= limit;
}

void menu_read(radio_module& module, int handset, const arguments& words, const printer& print) {
    int item = 0;
    std::string parameters;
    if (!read_number(words[2], 255, item)) return print("menu-read takes an item 0 to 255");
    // Serves both table entries of this name: the parameter word is there only in the longer form,
    // and without it the parameters stay empty.
    if (words.size() > 3 && !read_hex(words[3], parameters)) return print("menu-read takes hex digits");
    module.menu_read(handset, item, parameters);
}

void menu_write(radio_module& module, int handset, const arguments& words, const printer& print) {
    int item = 0;
    std::string value;
    if (!read_number(words[2], 255, item)) return print("menu-write takes an item 0 to 255");
    // Words are split at white space, so an empty value can't be typed; "-" stands for it and
    // leaves `value` empty.
    if (words[3] != "-" && !read_hex(words[3], value))
        return print("menu-write takes hex digits, or - for none");
    module.menu_write(handset, item, value);
}

void rss(radio_module& module, int handset, const arguments& words, const printer& print) {
    std::string bytes;
    // As in menu_write, "-" leaves the bytes empty.
    if (words[2] != "-" && !read_hex(words[2], bytes)) return print("rss takes hex digits, or - for none");
    module.rss_list(handset, bytes);
}

void rss_text(radio_module& module, int handset, const arguments& words, const printer& print) {
    int block = 0, slot = 0, item = 0;
    // The first bad number ends the checks, and nothing is sent to the module unless all three are
    // good.
    if (!read_number(words[2], 255, block) || !read_number(words[3], 255, slot) ||
        !read_number(words[4], 255, item))
        return print("rss-text takes three numbers 0 to 255");
    module.rss_text(handset, block, slot, item);
}

void info(radio_module& module, int handset, const arguments&, const printer&) {
    module.ask_for_info(handset);
}

// A handset's audio is its call's voice slot.
int handset_slot(board& board, const std::string& word, const printer& print) {
    // Gives -1 for a bad number as well as for a handset without a call. The reason is already
    // printed by then, so callers just return.
    int number = 0;
    if (!read_handset(word, number)) {
        print("bad handset " + word + ": handsets are 1 to 9");
        return -1;
    }
    const int slot = board.module->call_channel(number);
    if (slot < 0) print("handset " + word + ": not in a call");
    return slot;
}

void handset_say(board& board, const arguments& words, const printer& print) {
    // The slot is looked up anew for each command, since it belongs to the call and not to the
    // handset.
    const int slot = handset_slot(board, words[1], print);
    if (slot < 0) return;
    say_into(*board.slots[slot], words[2], "handset " + words[1], print);
}

void handset_record(board& board, const arguments& words, const printer& print) {
    const int slot = handset_slot(board, words[1], print);
    if (slot < 0) return;
    board.slots[slot]->record(words[2]);
    // Remembers which slot was used, because end_recording takes it from here and does not ask the
    // module for the call. The word is known to be one valid digit once handset_slot has
    // succeeded.
    board.recording_slot[words[1][0] - '0'] = slot;
    print("handset " + words[1] + ": recording " + words[2]);
}

void quit(board& board, const arguments&, const printer& print) {
    // Only raises a flag; the command itself ends nothing.
    board.quitting = true;
    print("bye");
}

// Declared ahead because the table names this function and the function walks the table.
void help(board&, const arguments&, const printer& print);

// The order matters twice: help lists the commands in it, and of two entries with one name the
// first supplies the usage line after a wrong number of words. Name and count together must be
// unique, as run_command stops at the first match.
constexpr console_command console_commands[] = {
    {"help", "help", 0, help},
    {"quit", "quit", 0, quit},
    {"slot-say", "slot-say SLOT FILE.wav: play into the slot (8 kHz, 16 bit, mono)", 2, on_slot<say>},
    {"slot-record", "slot-record SLOT FILE.wav: keep what the slot plays, until stop", 2, on_slot<record>},
    {"slot-record", "slot-record SLOT FILE.wav N: the same for N frames of 10 ms", 3, on_slot<record_frames>},
    {"stop", "stop SLOT: write the recording", 1, on_slot<stop>},
    {"echo", "echo SLOT on|off: the slot hears what it plays", 2, on_slot<echo>},
    {"dead", "dead SLOT on|off: the slot's clock stops", 2, on_slot<dead>},
    {"pin", "pin VALUE: what the reset pin reads", 1, pin},
    {"radio-hold", "radio-hold on|off: stop reading the radio line", 1, radio_hold},
    {"radio-send", "radio-send HEX: the radio module sends bytes", 1, radio_send},
    {"radio-expect", "radio-expect N: say when N bytes have come", 1, radio_expect},
    {"radio-save", "radio-save FILE: write the bytes that came", 1, radio_save},
    {"pair", "pair HANDSET: register the handset with the base", 1, on_handset<pair>},
    {"dial", "dial HANDSET NUMBER: the handset dials (in a call: a second call)", 2, on_handset<dial>},
    {"answer", "answer HANDSET: the ringing handset answers", 1, on_handset<answer>},
    {"hangup", "hangup HANDSET: the handset hangs up", 1, on_handset<hangup>},
    {"key", "key HANDSET KEY: press a key during a call", 2, on_handset<key>},
    {"say", "say HANDSET FILE.wav: play into the handset's microphone (8 kHz, 16 bit, mono)", 2, handset_say},
    {"record", "record HANDSET FILE.wav: keep what the handset hears until its call ends", 2, handset_record},
    {"upgrade", "upgrade HANDSET: the handset asks for its firmware", 1, on_handset<upgrade>},
    {"menu-read", "menu-read HANDSET ITEM: the handset reads a menu item", 2, on_handset<menu_read>},
    {"menu-read", "menu-read HANDSET ITEM HEX: with parameter bytes", 3, on_handset<menu_read>},
    {"menu-write", "menu-write HANDSET ITEM HEX|-: the handset writes a menu item", 3,
     on_handset<menu_write>},
    {"rss", "rss HANDSET HEX|-: the handset asks for feeds, with the bytes after its number", 2,
     on_handset<rss>},
    {"rss-text", "rss-text HANDSET BLOCK SLOT ITEM: a block of an item's text", 4, on_handset<rss_text>},
    {"info", "info HANDSET: the handset asks for its idle screen", 1, on_handset<info>},
};

void help(board&, const arguments&, const printer& print) {
    std::string text = "commands:";
    for (const console_command& command : console_commands) {
        const std::string usage = command.usage;
        // The text ends in ':' only before the first command, so that one gets a blank and the
        // others a comma: "commands: help, quit, slot-say SLOT FILE.wav". An entry without ':' is
        // taken whole, as find then gives npos.
        text += (text.back() == ':' ? " " : ", ") + usage.substr(0, usage.find(':'));
    }
    print(text);
}

} // namespace

void end_recording(board& board, int handset, const printer& print) {
    // A reference, so that the -1 below clears the board's entry. A negative slot means that no
    // recording was started for this handset, and the call does nothing; a second call is
    // therefore harmless.
    int& slot = board.recording_slot[handset];
    if (slot < 0) return;
    const std::string report = board.slots[slot]->stop_recording(); // "slot N: recorded ..."
    // Replaces the slot's name by the handset's: "slot 2: recorded ..." becomes "handset 5:
    // recorded ...". The report must hold a ':', since substr throws when given npos.
    print("handset " + std::to_string(handset) + report.substr(report.find(':')));
    slot = -1;
}

void run_command(board& board, const std::string& line, const printer& print) {
    std::istringstream input(line);
    arguments words;
    // Any run of white space separates words and there is no quoting, so a file name can't contain
    // a blank. An empty line does nothing.
    for (std::string word; input >> word;) words.push_back(word);
    if (words.empty()) return;

    const console_command* named = nullptr;
    for (const console_command& command : console_commands) {
        if (words[0] != command.name) continue;
        // "slot-record 1 a.wav 50" has four words: the first entry of that name wants three and is
        // passed over, the second wants four and runs.
        if (words.size() == command.argument_count + 1) return command.run(board, words, print);
        // The search goes on after a wrong count, as a later entry of the same name may fit. The
        // first one is kept for the usage line.
        if (!named) named = &command;
    }
    print(named ? std::string("usage: ") + named->usage : "unknown command " + words[0] + ": try help");
}

} // namespace simboard
