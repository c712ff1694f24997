// A base whose handset 1 belongs to identity 0 and whose handset 2 has no identity, with the settings
// registry in place so that what is saved can be read back from the settings file.
#pragma once

#include <string>
#include <vector>

#include "callhub/directory/identity_data.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/settings/registry.h"
#include "tests/unit/callhub/dect/dect_fixture.h"

struct menu_test : dect_test {
    static constexpr const char* ipui = "0102030405";

    menu_test() {
        settings.init();
        registration::init();
        user_active[0] = true;
        user_ipui[0] = ipui;
        reg_handsets[0].ipui = ipui;
        reg_handsets[1].ipui = "0A0B0C0D0E";
        identities[0].book.directory = vcard::get_path(0);
        identities[0].book.load();
    }

    // The data of each frame sent to the module in answer to one message from a handset.
    std::vector<std::string> answers(int type, const std::string& hex) {
        process_dect(from_module(0, type, from_hex(hex)));
        std::vector<std::string> data;
        for (const std::string& frame : frames()) data.push_back(frame.substr(6));
        return data;
    }

    std::vector<std::string> read(const std::string& hex) { return answers(176, hex); }
    std::vector<std::string> write(const std::string& hex) { return answers(177, hex); }

    static std::string saved_settings() { return to_string(str::read_file(settings_file_path(), true)); }

    static std::string hex_of(const std::string& text) {
        return to_string(utils::bin2hex(str(std::string_view(text)), true));
    }

    static std::string field(const std::string& text, size_t bytes) {
        std::string padded = text.substr(0, bytes);
        padded.resize(bytes, '\0');
        return hex_of(padded);
    }

    void add_contact(const char* name, const char* home, const char* work, const char* mobile) {
        vcard card;
        card.set_name(name);
        if (*home) card.set_home_phone(home);
        if (*work) card.set_office_phone(work);
        if (*mobile) card.set_cell_phone(mobile);
        card.save(identities[0].book);
        identities[0].book.add_entry(card);
    }
};
