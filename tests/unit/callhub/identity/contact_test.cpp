/*
 * Checks the Contact header, the outbound route, the granted time and the NTLM answers of identity
 * 0 against exact text. The fixture catches what the registration sends, so a test changes a user_
 * setting, calls setting_changed to get a new REGISTER, reads it with last() and hands an answer
 * built from it to handle_response. Contact and proxy can also be read straight from the settings,
 * without sending.
 */
#include "callhub/identity/device_ids.h"
#include "callhub/identity/pbx_types.h"
#include "tests/unit/callhub/identity/identity_fixture.h"

namespace {

using contact = identities_test;

// Fills a fresh message without sending it, so the {x-pre-...} marks still stand in the text. The
// call to front() relies on set_contact having added a contact.
str contact_of(int identity) {
    sip_message message;
    registrations[identity].set_contact(message);
    return message.contact.front().angle_content();
}

TEST_F(contact, without_an_instance_it_ends_with_the_uri) {
    user_uid[0] = "";
    // The line parameter has no value here, as setting_changed has not run for this identity.
    EXPECT_EQ(contact_of(0), "<sip:alice@{x-pre-adr}:{x-pre-port};transport={x-pre-trans};line>");
}

TEST_F(contact, telepo_uses_the_gruu_once_the_registrar_named_one) {
    user_pbxtype[0] = pbxtype_telepo;
    registrations[0].setting_changed();
    EXPECT_TRUE(contact_of(0).contains("line=" + registrations[0].line));
    sip_message answer = granted(last(), registrations[0].line, 3600);
    // The gruu is put on the contact that carries our own line, and it then replaces the whole
    // Contact, line included.
    answer.contact.front().add_parm("gruu", "sip:alice@192.0.2.10;gr=urn:uuid:1");
    registrations[0].handle_response(answer);
    EXPECT_EQ(registrations[0].gruu, "sip:alice@192.0.2.10;gr=urn:uuid:1");
    EXPECT_EQ(contact_of(0), "<sip:alice@192.0.2.10;gr=urn:uuid:1>");
    registrations[0].setting_changed(); // a rebuild forgets it
    EXPECT_TRUE(registrations[0].gruu.empty());
}

TEST_F(contact, ocs_names_its_fixed_instance_and_adds_its_headers) {
    user_pbxtype[0] = pbxtype_ocs;
    sip_message message;
    registrations[0].set_contact(message);
    EXPECT_TRUE(message.contact.front().angle_content().ends_with(
        ";reg-id=1;proxy=replace;q=1.0;+sip.instance=\"<" + make_instance_uuid(0) + ">\""));
    EXPECT_EQ(message.get_other_header("Allow-Events", str::null), "dialog");
    EXPECT_EQ(message.get_other_header("X-Real-IP", str::null), "{x-pre-adr}");
    EXPECT_EQ(message.get_other_header("ms-keep-alive", str::null), "UAC;hop-hop=yes");
}

TEST_F(contact, a_bare_outbound_host_is_a_loose_router) {
    user_outbound[0] = "proxy.example";
    // A bare host gets the sip: scheme and lr. A value that already starts with sip: is kept as
    // written, so the one with port 5070 gets no lr.
    EXPECT_EQ(registrations[0].get_outbound_proxy().serialize(), "sip:proxy.example;lr");
    user_outbound[0] = "sip:proxy.example:5070";
    EXPECT_EQ(registrations[0].get_outbound_proxy().serialize(), "sip:proxy.example:5070");
    user_outbound[0] = "sip:proxy.example;lr";
    // The proxy itself is read from the setting at each call, but next hop and route show only in
    // a sent REGISTER.
    registrations[0].setting_changed();
    EXPECT_EQ(last().next_hop.serialize(), "sip:proxy.example;lr");
    ASSERT_EQ(last().route.size(), 1);
}

TEST_F(contact, the_granted_time_is_that_of_our_binding) {
    sip_message answer;
    EXPECT_EQ(binding_expires(answer, "abc"), 0);
    answer.expires = "1800";
    answer.contact.push_back(from_to_spec("<sip:alice@198.51.100.1;line=zzz>"));
    EXPECT_EQ(binding_expires(answer, "abc"), 1800); // one binding: its line is not looked at
    answer.contact.push_back(from_to_spec("<sip:alice@198.51.100.1;line=abc>;expires=600"));
    // With two bindings the line decides: abc takes its own 600 over the 1800 of the header, and
    // an unknown line gives 0 and does not fall back to 1800.
    EXPECT_EQ(binding_expires(answer, "abc"), 600);
    EXPECT_EQ(binding_expires(answer, "nope"), 0);
}

TEST_F(contact, ntlm_is_answered_in_two_rounds) {
    user_authname[0] = "DOMAIN\\alice";
    registrations[0].setting_changed();
    sip_message first = answer_to(last(), 401, "Unauthorized");
    first.add_other_header(
        "WWW-Authenticate", str::null,
        "NTLM realm=\"SIP Communications Service\", targetname=\"ocs.example\", version=4");
    // The first challenge carries no gssapi-data, so the answer repeats realm and targetname and
    // leaves its own gssapi-data empty.
    registrations[0].handle_response(first);
    EXPECT_EQ(registrations[0].ntlm.state, ntlm_data::answered_empty);
    EXPECT_EQ(last().get_other_header("Authorization", str::null),
              "NTLM qop=\"auth\",realm=\"SIP Communications Service\",targetname=\"ocs.example\","
              "gssapi-data=\"\",version=3");
    // Built from last(), the REGISTER with the empty answer, so that it belongs to the request now
    // open.
    sip_message broken = answer_to(last(), 401, "Unauthorized");
    broken.add_other_header("WWW-Authenticate", str::null,
                            "NTLM realm=\"r\", targetname=\"t\", gssapi-data=\"AAAA\"");
    const size_t before = sent_messages.size();
    registrations[0].handle_response(broken);
    EXPECT_EQ(sent_messages.size(), before); // not a challenge message: no answer
    EXPECT_EQ(registrations[0].ntlm.state, ntlm_data::no_association);
}

} // namespace
