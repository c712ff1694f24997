#include "simboard/radio_module.h"

#include <cstdio>
#include <fstream>

namespace simboard {
namespace {

constexpr int64_t boot_ms = 1000;
constexpr int64_t report_interval_ms = 30000;
constexpr int version_size = 43;
const std::string module_version = "FTCL-SIM-1.0";
const std::string handset_version = "PTCL-SIM-1.0";

enum block_status { block_request_status = 0, block_failed = 1, block_finished = 2 };

// The start of the lines about a download: the module's own, or a handset's.
std::string whose(int selector) {
    return selector == 0 ? "radio: " : "handset " + std::to_string(selector) + ": ";
}

} // namespace

std::string hex_of(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

radio_module::radio_module(std::string folder, printer print, printer trace, sender send)
    : folder_(std::move(folder)), print_(std::move(print)), trace_(std::move(trace)), send_(std::move(send)) {
}

// The registrations and the RFPI live in the module's own memory and survive a reset.
void radio_module::reset() {
    ++generation_;
    actions_.clear();
    pending_.clear();
    reporting_ = false;
    for (download& loading : downloads_) loading = {};
    photo_ = {};
    screen_ = {};
    for (int i = 0; i < handset_count; ++i)
        if (handsets_[i].state != call_state::idle) end_call(i);
    trace_("radio: reset");
    after(boot_ms, [this] { boot(); });
}

void radio_module::tick() {
    now_ms_ += tick_ms;
    for (size_t i = 0; i < actions_.size();) {
        if (actions_[i].due_ms > now_ms_) {
            ++i;
            continue;
        }
        const std::function<void()> run = actions_[i].run;
        actions_.erase(actions_.begin() + static_cast<long>(i));
        run();
    }
}

void radio_module::after(int64_t delay_ms, std::function<void()> run) {
    actions_.push_back({now_ms_ + delay_ms, std::move(run)});
}

void radio_module::send(int channel, int type, const std::string& data) {
    send_(encode_frame(channel, type, data));
}

void radio_module::receive(const std::string& bytes) {
    pending_ += bytes;
    while (auto frame = next_frame(pending_)) handle(*frame);
}

void radio_module::handle(const module_frame& frame) {
    switch (frame.type) {
    case firmware_request: return on_firmware_answer(frame);
    case firmware_block: return on_firmware_block(frame);
    case special: return on_special(frame);
    case time_of_day: return on_time(frame);
    case set_rfpi: rfpi_ = frame.data.substr(2, 5); return trace_("radio: rfpi " + hex_of(rfpi_));
    case incoming_call: return on_incoming_call(frame);
    case call_status: return on_call_status(frame);
    case release: return on_release(frame);
    case message::menu_read:
    case message::menu_write:
    case message::rss_list:
    case message::rss_content:
    case message::handset_info: return on_menu_answer(frame);
    case photo: return on_photo_block(frame);
    case screen_data: return on_screen_answer(frame);
    default: return; // acknowledgements, and what this module does not know
    }
}

void radio_module::on_special(const module_frame& frame) {
    switch (frame.at(0)) {
    case rfpi_question: return send(0, special, bytes_of({rfpi_question}) + rfpi_);
    case ipui_question: {
        const int number = frame.at(1);
        if (!is_handset_number(number) || !handsets_[number - 1].registered) return;
        trace_("handset " + std::to_string(number) + ": IPUI told");
        return send(0, special, bytes_of({ipui_question, number}) + handsets_[number - 1].ipui);
    }
    case base_pin: return trace_("radio: base pin set");
    case registration_window:
        trace_("radio: registration open");
        return send(0, special, bytes_of({registration_window, 0}));
    case delete_registrations:
        for (handset& one : handsets_) one.registered = false;
        trace_("radio: registrations deleted");
        return send_registrations();
    case page:
        for (int i = 0; i < handset_count; ++i)
            if (handsets_[i].registered && (frame.data.size() < 2 || frame.at(1) == i + 1))
                print_handset(i, "paged");
        return;
    case settings_changed:
        if (is_handset_number(frame.at(1)))
            trace_("handset " + std::to_string(frame.at(1)) + ": settings changed");
        return;
    case time_zone_changed: return trace_("radio: time zone changed");
    case screenshot: return start_screenshot(frame.at(1));
    default: return;
    }
}

void radio_module::on_time(const module_frame& frame) {
    char text[40];
    std::snprintf(text, sizeof text, "radio: time %04d-%02d-%02d %02d:%02d:%02d",
                  frame.at(1) << 8 | frame.at(2), frame.at(3), frame.at(4), frame.at(5), frame.at(6),
                  frame.at(7));
    trace_(text);
}

void radio_module::boot() {
    trace_("radio: asking for firmware " + module_version);
    request_firmware(0, module_version);
}

void radio_module::request_firmware(int selector, const std::string& version) {
    std::string data = version;
    data.resize(version_size, '\0');
    data += static_cast<char>(selector);
    send(0, firmware_request, data);
}

void radio_module::ask_for_firmware(int number) {
    if (!check_handset(number)) return;
    print_handset(number - 1, "asking for firmware " + handset_version);
    request_firmware(number, handset_version);
}

void radio_module::on_firmware_answer(const module_frame& frame) {
    const int selector = frame.at(0) >> 4;
    if (frame.at(0) & 1) {
        report_download(selector, whose(selector) + "no new firmware");
    } else {
        download& loading = downloads_[selector];
        loading = {true,
                   static_cast<size_t>(frame.at(1)) << 24 | frame.at(2) << 16 | frame.at(3) << 8 |
                       frame.at(4),
                   0,
                   {}};
        report_download(selector,
                        whose(selector) + "loading firmware, " + std::to_string(loading.size) + " bytes");
        return request_block(selector, 0);
    }
    if (selector == 0) start_reporting();
}

void radio_module::request_block(int selector, int block) {
    send(0, firmware_block,
         bytes_of({selector << 4 | block_request_status, block >> 8 & 0xFF, block & 0xFF}));
}

void radio_module::on_firmware_block(const module_frame& frame) {
    const int selector = frame.at(0) >> 4;
    download& loading = downloads_[selector];
    const int block = frame.at(1) << 8 | frame.at(2);
    if (!loading.active || block != loading.next_block || frame.data.size() < 5) return;

    const std::string bytes = frame.data.substr(3, frame.data.size() - 5);
    int sum = 0;
    for (unsigned char byte : bytes) sum += byte;
    if ((sum & 0xFFFF) != (frame.at(frame.data.size() - 2) << 8 | frame.at(frame.data.size() - 1))) {
        trace_("radio: firmware block " + std::to_string(block) + " has a bad sum");
        loading.active = false;
        return send(0, firmware_block, bytes_of({selector << 4 | block_failed, 0, 0}));
    }
    loading.image += bytes;
    ++loading.next_block;
    if (frame.at(0) & 1) return request_block(selector, loading.next_block);
    finish_download(selector);
}

void radio_module::finish_download(int selector) {
    download& loading = downloads_[selector];
    loading.active = false;
    const std::string name = selector == 0 ? "module" : "handset-" + std::to_string(selector);
    std::ofstream(folder_ + "/firmware-" + name + ".bin", std::ios::binary) << loading.image;
    const bool whole = loading.image.size() == loading.size;
    report_download(selector, whose(selector) + "firmware " + (whole ? "loaded, " : "cut short, ") +
                                  std::to_string(loading.image.size()) + " bytes");
    send(0, firmware_block, bytes_of({selector << 4 | (whole ? block_finished : block_failed), 0, 0}));
    if (selector == 0) start_reporting();
}

// A handset's update is on its display; the module's own is a trace.
void radio_module::report_download(int selector, const std::string& line) const {
    (selector == 0 ? trace_ : print_)(line);
}

void radio_module::start_reporting() {
    if (reporting_) return;
    reporting_ = true;
    report();
}

void radio_module::report() {
    send(0, time_of_day, std::string(1, '\0'));
    send_registrations();
    const int generation = generation_;
    after(report_interval_ms, [this, generation] {
        if (generation == generation_) report();
    });
}

void radio_module::send_registrations() {
    int bitmap = 0;
    for (int i = 0; i < handset_count; ++i)
        if (handsets_[i].registered) bitmap |= 1 << i;
    send(0, registrations, bytes_of({bitmap >> 8, bitmap & 0xFF}));
}

void radio_module::pair(int number) {
    if (!check_handset(number)) return;
    handset& one = handsets_[number - 1];
    one.registered = true;
    one.ipui = bytes_of({0x02, 0x7A, 0x4D, 0x10, number});
    print_handset(number - 1, "registered, IPUI " + hex_of(one.ipui));
    if (reporting_) send_registrations();
}

bool radio_module::check_handset(int number) {
    if (!is_handset_number(number)) {
        print_("bad handset " + std::to_string(number) + ": handsets are 1 to 9");
        return false;
    }
    return true;
}

void radio_module::print_handset(int index, const std::string& text) const {
    print_("handset " + std::to_string(index + 1) + ": " + text);
}

} // namespace simboard
