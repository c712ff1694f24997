"""A ringing caller is named from the identity's directory, held by slapd: the number that SIPp calls from is
found as ldapsearch finds it, under the entry's name."""

from support.directory_server import ADMIN, BASE, PASSWORD, DirectoryServer
from support.registrar import subscriber
from support.sipp_calls import ACK, call_from_sipp, invite, registered_contact

CALLER = "+49301234"  # Carol Clark's telephoneNumber

RINGING_THEN_CANCELLED = f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="named caller">
  <send>{invite(user=CALLER, media="m=audio 6000 RTP/AVP 0 8 101")}</send>
  <recv response="100"/>
  <pause milliseconds="2000"/>
  <send>
    <![CDATA[
CANCEL [contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[call_number]-inv
From: "Bob" <sip:{CALLER}@[local_ip]:[local_port]>;tag=b[pid]
To: <sip:101@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
  <recv response="487"/>
  <send>{ACK.replace("sip:bob@", "sip:" + CALLER + "@")}</send>
</scenario>
"""


def test_a_ringing_caller_is_named_from_the_directory(processes, tmp_path, media):
    directory = DirectoryServer(processes, tmp_path / "directory")
    code, entries = directory.search(f"(|(telephoneNumber={CALLER}*)(mobile={CALLER}*))", "cn")
    assert code == 0 and [entry["cn"] for entry in entries] == [["Carol Clark"]]

    identity = subscriber("101", "unused") | {
        "user_forward_mode": 3, "user_forward_number": "200", "user_forward_timeout": 30,
        "user_ldap_server": "127.0.0.1", "user_ldap_port": 3890, "user_ldap_base": BASE,
        "user_ldap_username": ADMIN, "user_ldap_password": PASSWORD, "user_ldap_name_filter": "(cn=%)",
        "user_ldap_number_filter": "(|(telephoneNumber=%)(mobile=%))", "user_ldap_name_attributes": "cn",
        "user_ldap_number_attributes": "telephoneNumber mobile", "user_ldap_display_name": "%cn",
        "user_ldap_lookup_incoming": "true"}
    base, contact = registered_contact(processes, tmp_path, media, identity)
    sipp = call_from_sipp(processes, tmp_path, "named", RINGING_THEN_CANCELLED, contact)
    base.expect(r"LDAP names call \d+: Carol Clark $")
    sipp.wait()
