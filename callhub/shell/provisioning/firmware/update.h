// Firmware updates: one file of records, fetched over HTTP, HTTPS or TFTP and applied while it streams in,
// so that no copy of the whole file is ever held. An update succeeds only when the transfer ended well, at
// least one record was applied, none failed and nothing is left over; then the version is stored and the
// base station restarts, or the web page that asked for it hears "true". A version record that names the
// installed version stops the update ("version"); anything else is "false", with no restart.
#pragma once

#include "runtime/string/str.h"

extern bool upgrade_active; // a download is under way; the web interface starts no second one

// `reply` is empty when nobody waits for the result, else the key of the waiting web request (decimal) and
// its page, joined by a blank.
void perform_software_upgrade(const str& reply, const str& url);

// The update that a provisioning file named, if any; nobody waits for its result.
void start_provisioned_firmware();

// The data callback of the streamed download.
bool upgrade_data(const str& reply, int code, const str& chunk);
void upgrade_init();

// How the web interface hears the result of an update that it started: "true", "false" or "version". It
// sets this; until it does, such a result is only logged.
extern void (*answer_upgrade_request)(int request, const str& page, const str& result);
