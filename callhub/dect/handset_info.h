// What a handset shows when idle, which it asks the base for: the state of its identity (registered,
// messages waiting, do not disturb, forwarding), its missed calls, the names of the identities of all nine
// handsets and its audio gains. Answering also ends the repetition of its settings notice.
//
// Beside it, the action URLs of handset events that belong to no call: an outside application hears of
// forwarding and do-not-disturb changes and of the handset events that the identities report. Before the
// request, each query item name=$variable takes the value of the setting of that key, or of the identity's
// own value of a per-identity setting; values are URL-encoded, and the log shows a password's variable in
// place of its value.
#pragma once

#include "runtime/string/str.h"

void dect_handset_info(int channel, const str& data);

void handle_action_url_handset(const str& url, const str& event, int handset, int identity);
void handle_action_url_call_forwarding(int identity, int handset);
void handle_action_url_dnd(int identity, int handset);
// A setting changed on the web, by its key: a new do-not-disturb or forwarding state of an identity is
// announced for the handset bound to it.
void handle_action_url_setting_changed(const str& key);

// The URL to request and the copy to log, with the variables of a handset event substituted.
struct expanded_url {
    str request;
    str logged;
};
expanded_url expand_handset_action_url(const str& url, int identity);
