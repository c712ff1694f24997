// The radio module and its nine handsets, as callhub meets them on the serial line.
//
// After a reset the module boots for a second, then asks for its firmware (and loads it when it is offered),
// answers the questions for its RFPI and the handsets' IPUIs, asks for the time and reports its
// registrations, then again every 30 s. For calls it alerts the handsets that an incoming call names, reports
// them alerting and answers when told; it goes off hook to dial, learns the call id from the base's status
// and sends the digits and '#'. A handset in a call that dials presses 'N' for a second call and dials on the
// call id that the base then names; a call that alerts it during a call waits until 'A' takes it and holds
// the other; a release or the status 6 or 13 of one of its two calls leaves it on the other. It confirms each
// call status with that status, and a release with 7. It answers no acknowledgement. Console commands act for
// the handsets; each change that a handset shows prints one line, and what only the module sees (its boot,
// the base's settings, call statuses) is a trace line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "simboard/module_frames.h"

namespace simboard {

constexpr int handset_count = 9;
constexpr int tick_ms = 10;
constexpr int selector_count = 16; // a download names its image in four bits

inline bool is_handset_number(int number) {
    return number >= 1 && number <= handset_count;
}

// The bytes as upper-case hex digits, two for each, as the console prints them.
std::string hex_of(const std::string& bytes);

class radio_module {
public:
    using printer = std::function<void(const std::string&)>;
    using sender = std::function<void(const std::string&)>;

    radio_module(std::string folder, printer print, printer trace, sender send);

    void reset();
    void receive(const std::string& bytes);
    void tick(); // every 10 ms

    // The console's commands, for handset 1-9; each prints one line, an error included.
    void pair(int handset);
    void dial(int handset, const std::string& number);
    void answer_call(int handset);
    void hang_up(int handset);
    void press(int handset, char key);
    void ask_for_firmware(int handset);

    // The voice slot of the handset's call, or -1 when it has none; and who hears when a call ends.
    int call_channel(int handset) const;
    void on_call_end(std::function<void(int handset)> handler) { call_end_ = std::move(handler); }

    // The handsets' menu, feeds and idle screen (handset_menu.cpp). Each answer prints one line with its
    // bytes in hex.
    void menu_read(int handset, int item, const std::string& parameters);
    void menu_write(int handset, int item, const std::string& value);
    void rss_list(int handset, const std::string& bytes);
    void rss_text(int handset, int block, int slot, int item);
    void ask_for_info(int handset);

    // Pictures (handset_pictures.cpp). A handset alerted with a caller picture fetches it and keeps its
    // pixel bytes, as received, in photo-handset-N.bin of the folder; a handset asked for its screenshot
    // sends its screen block by block, each after the base has taken the one before.
    void start_photo(int index, int channel);
    void on_photo_block(const module_frame& frame);
    void start_screenshot(int number);
    void on_screen_answer(const module_frame& frame);

    // What a handset's screen shows at (x, y), as RGB565: red x / 4, green y / 2, blue (x XOR y) AND 31.
    static int screen_pixel(int x, int y);

private:
    enum class call_state { idle, ringing, dialling, calling, connected };

    struct photo_fetch {
        int handset = -1; // the index of the handset that fetches, -1 when none does
        int channel = 0;
        int next_block = 0;
        std::string pixels;
    };
    struct screen_upload {
        int handset = -1;
        int next_block = 0;
    };

    struct handset {
        bool registered = false;
        std::string ipui;
        call_state state = call_state::idle;
        int channel = -1;
        int call_id = -1;         // the call that keys name: the newest
        int other_call_id = -1;   // a second call, held while the newest is made
        int waiting_call_id = -1; // an incoming call that alerts during a call, until 'A' takes it
        bool new_call = false;    // 'N' was pressed: the next new call id dials `number`
        bool hanging_up = false;
        std::string number;
    };

    // One image being loaded: the module's own (selector 0) or a handset's (its number).
    struct download {
        bool active = false;
        size_t size = 0;
        int next_block = 0;
        std::string image;
    };

    struct action {
        int64_t due_ms;
        std::function<void()> run;
    };

    void handle(const module_frame& frame);
    void on_special(const module_frame& frame);
    void on_firmware_answer(const module_frame& frame);
    void on_firmware_block(const module_frame& frame);
    void on_incoming_call(const module_frame& frame);
    void on_call_status(const module_frame& frame);
    void on_release(const module_frame& frame);
    void on_time(const module_frame& frame);
    void on_menu_answer(const module_frame& frame);
    void send_number(int index);

    void boot();
    void request_firmware(int selector, const std::string& version);
    void request_block(int selector, int block);
    void finish_download(int selector);
    void start_reporting();
    void report();
    void send_registrations();

    void send(int channel, int type, const std::string& data);
    void after(int64_t delay_ms, std::function<void()> run);
    bool check_handset(int number);
    int free_channel() const;
    int handset_on_channel(int channel) const;
    int handset_with_call(int call_id) const;
    bool drop_call(int index, int call_id); // one of two calls ended: true when another one is left
    void print_handset(int index, const std::string& text) const;
    void report_download(int selector, const std::string& line) const;
    void end_call(int index);

    std::string folder_;
    printer print_;
    printer trace_;
    sender send_;
    std::string pending_;
    std::array<handset, handset_count> handsets_;
    std::array<download, selector_count> downloads_;
    std::string rfpi_ = std::string("\x00\x5A\x11\x22\x30", 5);
    std::vector<action> actions_;
    int64_t now_ms_ = 0;
    int generation_ = 0; // a reset cancels what the module had planned
    bool reporting_ = false;
    std::function<void(int)> call_end_;
    int menu_writer_ = 1; // the handset whose write a plain acknowledgement answers
    photo_fetch photo_;
    screen_upload screen_;

    void send_screen_block();
};

} // namespace simboard
