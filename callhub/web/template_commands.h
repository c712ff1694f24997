// Page templates: {lng N} inserts language text N, {ssi WORD ARGUMENTS} runs a template command. The
// commands are one table (template_commands.cpp); each gets the connection and the command's words, appends
// its output to the connection's body and returns 0, or 1 and 2 for "sel", which ask the expansion to cut the
// page back to its last blank or '='.
//
// Every command but version, rfpi, mac, serial and login_notice needs a session, and none runs while a
// condition suppresses output. Text from outside (registrar phrases, IPUIs, group and feed names, file lines)
// is escaped for the place it lands in; "var" writes a variable as it is and is meant for values of our own.
#pragma once

#include <string_view>

#include "runtime/string/str.h"

class http_request;

// The blank-separated words of a command, the command word first. A missing word reads as empty.
struct template_words {
    static constexpr int max_words = 160;
    str words[max_words];
    int count = 0;

    explicit template_words(const str& text);
    const str& operator[](int index) const;
};

struct template_command {
    std::string_view word;
    bool needs_session;
    int (*run)(http_request& request, const template_words& words);
};

// The state of the base, and "load" (template_status.cpp).
int ssi_load(http_request& request, const template_words& words);
int ssi_version(http_request& request, const template_words& words);
int ssi_rfpi(http_request& request, const template_words& words);
int ssi_mac(http_request& request, const template_words& words);
int ssi_serial(http_request& request, const template_words& words);
int ssi_uptime(http_request& request, const template_words& words);
int ssi_settings(http_request& request, const template_words& words);
int ssi_log(http_request& request, const template_words& words);
int ssi_dnscache(http_request& request, const template_words& words);
int ssi_reset_time(http_request& request, const template_words& words);
int ssi_handset_txt(http_request& request, const template_words& words);
int ssi_base_txt(http_request& request, const template_words& words);
int ssi_max_mem(http_request& request, const template_words& words);
int ssi_pcap_number(http_request& request, const template_words& words);
int ssi_pcap_size(http_request& request, const template_words& words);

// Form inputs, selections and status lists (template_inputs.cpp).
int ssi_input_bool(http_request& request, const template_words& words);
int ssi_input_str(http_request& request, const template_words& words);
int ssi_input_str_idx(http_request& request, const template_words& words);
int ssi_input_pass(http_request& request, const template_words& words);
int ssi_input_int(http_request& request, const template_words& words);
int ssi_input_intl(http_request& request, const template_words& words);
int ssi_input_enum(http_request& request, const template_words& words);
int ssi_input_inum(http_request& request, const template_words& words);
int ssi_input_cgroup(http_request& request, const template_words& words);
int ssi_sel(http_request& request, const template_words& words);
int ssi_adrbook(http_request& request, const template_words& words);
int ssi_rss_list(http_request& request, const template_words& words);
int ssi_regstat(http_request& request, const template_words& words);
int ssi_regtext(http_request& request, const template_words& words);
int ssi_callstat(http_request& request, const template_words& words);
int ssi_hsstat(http_request& request, const template_words& words);
int ssi_configured_hs(http_request& request, const template_words& words);
int ssi_list_zones(http_request& request, const template_words& words);
int ssi_list_handsets(http_request& request, const template_words& words);
int ssi_list_add_handsets_incoming(http_request& request, const template_words& words);

// A session variable, empty when it is missing or there is no session; it is not created.
str session_variable(const http_request& request, const str& name);
void set_session_variable(http_request& request, const str& name, const str& value);
