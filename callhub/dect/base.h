// Control of the radio module as a whole: its start-up resets, its identity (RFPI) and base PIN, the
// registration window, the handsets it reports as registered and their IPUIs, the date and time, the
// notices that send handsets to re-read their settings, the base LED, the PCM loop test's answer, and the
// module's and handsets' firmware update (firmware.cpp).
//
// Settings and time-zone notices wait while the module is being reset or updated; every return to
// UPDATE_IDLE passes through init_dect::init, which sends what waited.
#pragma once

#include "runtime/loop/timeout.h"
#include "runtime/string/str.h"

enum update_state {
    UPDATE_IDLE = 0,
    UPDATE_RESETTING = 1,
    UPDATE_REQUESTED = 2,
    UPDATE_TRANSFERRING = 3,
    UPDATE_WAITING_RFPI = 4,
};

constexpr int firmware_block_size = 128;
constexpr int firmware_transfer_count = 16; // transfers are told apart by the selector's low four bits

class init_dect {
public:
    str image;                        // the firmware image being sent
    bool base_update_allowed = false; // the module's own image is served only while set
    timeout block_timer;              // 10 s after each block
    int last_block_number = -1;       // of the transfer that asked last
    int no_need_count = 0;            // requests answered "no update" since the last transfer began
    int state = UPDATE_IDLE;
    timeout reset_timer; // 2 s between start-up resets
    int reset_count = 0;
    bool handset_update = false; // the transfer in progress is a handset image
    int handset_requests = 0;    // handset transfers not yet finished
    int last_blocks[firmware_transfer_count];

    void init();
    void start_reset_base_timer();
    static void start_reset_base();
    void reset_base() const;
    void dect_set_rfpi(const str& rfpi) const;

    // Firmware update, from the module's messages and the timers.
    void dect_request_firmware(int channel, const str& data);
    void dect_update_firmware(int channel, const str& data);
    static void firmware_update_callback();

private:
    void refuse_firmware(int channel, int selector, bool joined);
    void send_block(int channel, const str& data, int block);
};

extern init_dect update_fw;
extern bool settings_change_pending;
extern timeout firmware_update_check; // 12 s after an up-to-date refusal
extern timeout firmware_update;       // 5 s after an image was announced
extern str dect_last_timestap;        // the 7 date and time bytes last sent to the handsets
extern bool dect_registration_mode;   // the module's registration window is open
extern timeout pcm_test_timer;        // armed by the web test action while its loop test runs
extern str pcm_test_args;             // the waiting web request's id and page, joined by a blank

void dect_init(); // once, at start-up

void dect_set_base_pin(const str& pin);
void dect_set_registration_open();
void dect_delete_registrations();
void dect_page_handset(int index, bool all);
// Hands the identities the notices they send to the handsets; part of dect_init.
void connect_handset_notices();
void set_led_stat(bool on);

void dect_send_settings_changed(int index);
void send_settings_change_for_all_hs();
void send_settings_changed(int identity);
void timeout_resend_settings_change_every_hour();
void dect_send_time_zone_change();
void firmware_check_expired();

// Handlers called from the dispatch.
void dect_registrations(int channel, const str& data);
void dect_time_request(int channel, const str& data);
void dect_special(int channel, const str& data);
void dect_firmware_request(int channel, const str& data);
void dect_firmware_block(int channel, const str& data);

// The handsets' character set.
unsigned char lookup_in_handset_table(unsigned code_point);
str convert_characters(const str& utf8);
