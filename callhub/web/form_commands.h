// The form commands of the web pages and the upload forms they hand files to.
#pragma once

#include "callhub/shell/settings/settings_document.h"
#include "callhub/web/request_parse.h"
#include "runtime/loop/timeout.h"

extern bool reboot_required; // a saved network setting takes effect at the next start
extern timeout web_reboot_timer;

// The address-book and upload forms; identities are numbered 1-9 in their fields.
settings_report form_address_book(const form_fields& fields);
settings_report form_upload_settings(const form_fields& fields);
void form_delete_address(const form_fields& fields);
void form_show_address(const form_fields& fields, smap<str, str>& variables);

// What a save, an upload or an address-book form did, for the page that answers it, in the session variables
// that its top part shows and then clears: "saved" is "true" when the settings file holds what was taken,
// "unsaved" is "true" when it was taken and is in force but the file could not be written, "stored" names
// what took a new value (counted when there are more than a handful), "refused" is "true" when something
// was not taken, and "refusals" names each such thing with the reason, one a line.
void report_to_page(const settings_report& report, smap<str, str>& variables);

// Decodes a multipart/form-data body into its fields; false when it lacks its closing delimiter.
bool decode_form_data(const str& body, const str& boundary, form_fields& fields);
