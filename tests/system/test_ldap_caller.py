"""A ringing caller is named from the identity's directory, held by slapd: the number that SIPp calls from is
found as ldapsearch finds it, and the ringing handset shows the entry's name. Without the directory, the base
goes on as before."""

import time

from support.directory_server import ADMIN, BASE, PASSWORD, DirectoryServer
from support.pbx import NUMBERS, PBX_PORT, start_pbx
from support.registrar import start_base, subscriber
from support.sipp_base import SippBase, identity, passed
from support.sipp_calls import BASE_PORT, CALLER_PORT, ack, cancel, invite
from support.usage import cpu_seconds
from support.waiting import wait_for

CALLER = "+49301234"  # Carol Clark's telephoneNumber


def ringing_then_cancelled(pause_ms, handset_rings=False):
    ringing = '<recv response="180"/>' if handset_rings else ""
    return f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="caller">
  <send>{invite(user=CALLER, media="m=audio 6000 RTP/AVP 0 8 101")}</send>
  <recv response="100"/>
  {ringing}
  <pause milliseconds="{pause_ms}"/>
  <send>{cancel(CALLER)}</send>
  <recv response="200"/>
  <recv response="487"/>
  <send>{ack(user=CALLER)}</send>
</scenario>
"""


# Without a handset the call waits for its no-answer forwarding, and rings meanwhile.
LOOKING_UP_CALLERS = {
    "user_forward_mode": 3, "user_forward_number": "200", "user_forward_timeout": 30,
    "user_ldap_server": "127.0.0.1", "user_ldap_port": 3890, "user_ldap_base": BASE,
    "user_ldap_username": ADMIN, "user_ldap_password": PASSWORD, "user_ldap_name_filter": "(cn=%)",
    "user_ldap_number_filter": "(|(telephoneNumber=%)(mobile=%))", "user_ldap_name_attributes": "cn",
    "user_ldap_number_attributes": "telephoneNumber mobile", "user_ldap_display_name": "%cn",
    "user_ldap_lookup_incoming": "true"}


def test_a_ringing_caller_is_named_from_the_directory(processes, tmp_path):
    directory = DirectoryServer(processes, tmp_path / "directory")
    code, entries = directory.search(f"(|(telephoneNumber={CALLER}*)(mobile={CALLER}*))", "cn")
    assert code == 0 and [entry["cn"] for entry in entries] == [["Carol Clark"]]

    base = SippBase(processes, tmp_path, identity(**LOOKING_UP_CALLERS))
    passed(base.registrar)
    sipp = base.caller("named", ringing_then_cancelled(3000, handset_rings=True))
    base.shows(r'^handset 1: ringing, \S+ "Bob"$')
    base.shows(r'^handset 1: ringing, \S+ "Carol Clark ?"$')  # the alert again, with the name
    base.logs(r"LDAP names call \d+: Carol Clark $")
    assert sipp.wait() == 0


def test_with_the_directory_stopped_registrations_go_on_and_the_base_idles(processes, tmp_path, media):
    DirectoryServer(processes, tmp_path / "directory").stop()  # its port refuses from now on
    pbx = start_pbx(processes, tmp_path, min_expires=1)
    identity = subscriber("101", NUMBERS[1][1], expiry=4, host=f"127.0.0.1:{PBX_PORT}") | LOOKING_UP_CALLERS
    base = start_base(processes, tmp_path, media.port, {1: identity}, extra=f"<sip_port>{BASE_PORT}</sip_port>")
    pbx.expect("REGISTERED 101")

    # The call reaches the base through the PBX, at the Contact that the base registered.
    scenario = tmp_path / "unnamed.xml"
    scenario.write_text(ringing_then_cancelled(6000))
    sipp = processes.start("sipp", f"127.0.0.1:{PBX_PORT}", "-sf", scenario, "-i", "127.0.0.1", "-p", CALLER_PORT,
                           "-m", "1", "-nostdin", "-timeout", "15s", "-key", "contact",
                           f"sip:101@127.0.0.1:{PBX_PORT}", cwd=tmp_path)
    base.expect(r"LDAP lookup \d+ ends: connection closed")
    started, used = time.monotonic(), cpu_seconds(base.child.pid)
    registered = pbx.output.count("REGISTERED 101")
    wait_for(lambda: pbx.output.count("REGISTERED 101") >= registered + 2, "two more registrations")
    busy = (cpu_seconds(base.child.pid) - used) / (time.monotonic() - started)
    assert busy < 0.2, f"callhub kept the processor {busy:.0%} busy"
    assert sipp.wait() == 0
    assert "Registration on identity 1 failed" not in base.output
