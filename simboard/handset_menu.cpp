// The handsets' side of their menu, their news feeds and their idle screen: requests as a handset's menu
// sends them, and the base's answers printed as the handset receives them.
//
//   handset 1: menu-read 17 392E312E3730...      the item code, then the value bytes
//   handset 1: menu-write status 0               an item of the identity: stored (0) or refused (1)
//   handset 1: menu-write ack 11                 any other item
//   handset 1: rss-list 8001000000004E657773     the whole answer
//   handset 1: rss-text 0101000054657874
//   handset 1: info 0001...

#include "simboard/radio_module.h"

namespace simboard {
namespace {

constexpr int menu_channel = 0; // outside calls, the module uses its first channel

std::string with_bytes(const std::string& words, const std::string& bytes) {
    return bytes.empty() ? words : words + " " + hex_of(bytes);
}

} // namespace

void radio_module::menu_read(int number, int item, const std::string& parameters) {
    send(menu_channel, message::menu_read, bytes_of({number, item}) + parameters);
}

void radio_module::menu_write(int number, int item, const std::string& value) {
    menu_writer_ = number;
    send(menu_channel, message::menu_write, bytes_of({number, item}) + value);
}

void radio_module::rss_list(int number, const std::string& bytes) {
    send(menu_channel, message::rss_list, bytes_of({number}) + bytes);
}

void radio_module::rss_text(int number, int block, int slot, int item) {
    send(menu_channel, rss_content, bytes_of({0, number, 0, block, 0, slot, 0, item}));
}

void radio_module::ask_for_info(int number) {
    send(menu_channel, message::handset_info, bytes_of({number}));
}

void radio_module::on_menu_answer(const module_frame& frame) {
    const std::string& data = frame.data;
    switch (frame.type) {
    case message::menu_read:
        return print_handset((frame.at(0) >> 4) - 1,
                             with_bytes("menu-read " + std::to_string(frame.at(1)),
                                        data.substr(std::min<size_t>(2, data.size()))));
    case message::menu_write:
        if (data.size() == 1)
            return print_handset((frame.at(0) >> 4) - 1,
                                 "menu-write status " + std::to_string(frame.at(0) & 0x0F));
        return print_handset(menu_writer_ - 1, "menu-write ack " + std::to_string(frame.at(1)));
    case message::rss_list: return print_handset(frame.at(1) - 1, with_bytes("rss-list", data));
    case message::rss_content: return print_handset(frame.at(1) - 1, with_bytes("rss-text", data));
    case message::handset_info: return print_handset(frame.at(1) - 1, with_bytes("info", data));
    default: return;
    }
}

} // namespace simboard
