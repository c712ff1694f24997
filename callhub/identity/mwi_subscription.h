// The message-waiting subscription of each identity (RFC 3842), one in `mwi_subscriptions` (index 0-8): the
// SUBSCRIBE to message-summary at the identity's server, its renewal and answers, and what the NOTIFY bodies
// report: whether messages wait, how many, the mailbox account and, for telepo servers, missed calls.
//
// It starts from the identity's successful registration while it is not active, and renews itself after.
// Only a build looks at the settings: a refresh keeps the Call-ID but takes the identity's current Contact.
#pragma once

#include "callhub/identity/registration.h"
#include "callhub/sip/message.h"
#include "runtime/loop/timeout.h"
#include "runtime/string/str.h"

class mwi_subscription {
public:
    int index = -1;
    registration::qop_data challenge;
    str line;
    timeout expiry_timer; // runs exactly while the subscription is active
    timeout renewal_timer;
    sip_message subscribe;
    int voice_messages = 0;
    bool message_waiting = false;
    str message_account;
    str next_expires; // the Expires of the next send; the one in flight keeps its own

    static void init();
    void setting_changed();
    static void renew_mwi_registration(int index);
    void set_next_registration(int period_s);
    void set_registered_until(int seconds);
    static void registered_until_expired(int index);
    bool is_active() const { return expiry_timer.active(); }
    bool handle_response(const sip_message& response);
    void set_body(const str& body);
    void set_mwi(bool waiting);
    void set_voicemails(int count);
    void set_missed_calls(int count);

private:
    void build_subscribe();
};

extern mwi_subscription mwi_subscriptions[identity_count];
