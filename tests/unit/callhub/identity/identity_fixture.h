// Identities on the test clock, with what they send caught before it reaches a transport: each request
// "goes" to the registrar at 192.0.2.10:5060 over UDP, as the transport would record it.
#pragma once

#include <string>
#include <vector>

#include "callhub/dect/base.h"
#include "callhub/identity/mwi_subscription.h"
#include "callhub/identity/registration.h"
#include "callhub/shell/settings/setting_table.h"
#include "runtime/log/log.h"
#include "runtime/log/log_buffer.h"
#include "runtime/net/address.h"
#include "tests/unit/support/support.h"

// Counts the settings notices that reach the handsets from its making on: the DECT code logs each one.
struct settings_notices {
    settings_notices() {
        connect_handset_notices(); // as the DECT link's start does
        log_level[LOG_DECT] = 9;
        log_clear();
    }

    int to(int slot) const {
        const str line = str::sprintf("Settings changed for handset %d<", slot + 1);
        int count = 0;
        for (int i = 0; i < log_len(); ++i) count += get_log_html(i).find(line) >= 0 ? 1 : 0;
        return count;
    }
};

inline std::vector<sip_message> sent_messages;
inline transport_type sent_transport = transport_type::udp;

inline ip_port registrar_address() {
    return {utils::compact_ip("192.0.2.10"), 5060};
}

inline void catch_message(sip_message& message) {
    if (message.is_request) {
        message.destination = registrar_address();
        message.destination_transport = sent_transport;
        message.socket = 7;
    }
    sent_messages.push_back(message);
}

class identities_test : public testing::Test {
protected:
    void SetUp() override {
        apply_setting_defaults();
        registered_handset::init();
        registration::init();
        mwi_subscription::init();
        sent_messages.clear();
        identity_sender = catch_message;
        activate(0, "alice");
    }
    void TearDown() override { identity_sender = nullptr; }

    static void activate(int identity, const str& name) {
        user_active[identity] = true;
        user_name[identity] = name;
        user_host[identity] = "192.0.2.10";
        user_pass[identity] = "secret";
    }

    static sip_message& last() { return sent_messages.back(); }

    // An answer from the registrar to the request.
    static sip_message answer_to(const sip_message& request, int status, const str& reason) {
        sip_message response(status, reason, request);
        response.source = registrar_address();
        response.source_transport = sent_transport;
        return response;
    }

    static sip_message granted(const sip_message& request, const str& line, int seconds) {
        sip_message response = answer_to(request, 200, "OK");
        response.contact.push_back(from_to_spec(
            str::sprintf("<sip:alice@198.51.100.1:5060;transport=udp;line=%s>;expires=%d", line, seconds)));
        return response;
    }

    // Registers identity 0 for 3600 s and forgets what was sent on the way.
    void register_alice() {
        registrations[0].setting_changed();
        ASSERT_TRUE(registrations[0].handle_response(granted(last(), registrations[0].line, 3600)));
        ASSERT_TRUE(registrations[0].is_registered());
        sent_messages.clear();
    }

    // A request from the network, as the receive path hands it over.
    static sip_message request_from(const str& method, const ip_port& source, const str& content_type,
                                    const str& body) {
        sip_message request;
        request.is_request = true;
        request.method = method;
        request.cseq_method = method;
        request.cseq = 5;
        request.call_id = "n1@server";
        request.request_uri = sip_uri("sip:alice@198.51.100.1;line=" + registrations[0].line);
        request.source = source;
        request.source_transport = transport_type::udp;
        request.content_type = content_type;
        request.body = body;
        return request;
    }

    test_clock clock;
};
