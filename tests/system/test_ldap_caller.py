"""A ringing caller is named from the identity's directory, held by slapd: the number that SIPp calls from is
found as ldapsearch finds it, and the ringing handset shows the entry's name. Without the directory, the base
goes on as before."""

import re
import time

from support.directory_server import ADMIN, BASE, PASSWORD, DirectoryServer
from support.base_station import BaseStation
from support.pbx import NUMBERS, PBX_PORT, start_pbx
from support.registrar import identity_settings, start_base, subscriber
from support.sip_peer import wait_for_udp_port
from support.sipp_calls import ACK, BASE_PORT, REGISTRAR, call_from_sipp, invite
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

    # SIPp registers identity 1, whose handset 1 is paired on the simulated board.
    (tmp_path / "registrar.xml").write_text(REGISTRAR)
    log = tmp_path / "registrar-log.txt"
    registrar = processes.start("sipp", "-sf", tmp_path / "registrar.xml", "-i", "127.0.0.1", "-p", "5060", "-m",
                                "1", "-nostdin", "-timeout", "20s", "-trace_logs", "-log_file", log)
    wait_for_udp_port(5060)
    identity = subscriber("101", "unused") | LOOKING_UP_CALLERS | {"user_ipui": NUMBERS[1][2]}
    base = BaseStation(processes, tmp_path, {"rfpi.txt": "0123456789\n", "settings.xml": (
        '<?xml version="1.0"?>\n<settings><phone-settings><pnp_delay>1</pnp_delay>'
        f"<setting_server>http://127.0.0.1:9/</setting_server><sip_port>{BASE_PORT}</sip_port>"
        f"{identity_settings({1: identity})}</phone-settings></settings>\n")})
    base.console("pair 1", "^handset 1: registered")
    base.knows_handset(1, NUMBERS[1][2])
    assert registrar.wait() == 0, "the registrar's scenario failed"
    contact = re.search(r"CONTACT (\S+)", log.read_text()).group(1)

    sipp = call_from_sipp(processes, tmp_path, "named", ringing_then_cancelled(3000, handset_rings=True), contact)
    base.shows(r'^handset 1: ringing, \S+ "Bob"$')
    base.shows(r'^handset 1: ringing, \S+ "Carol Clark ?"$')  # the alert again, with the name
    base.logs(r"LDAP names call \d+: Carol Clark $")
    assert sipp.wait() == 0


def cpu_seconds(process):
    """The processor time that a program of ours has used so far."""
    fields = (process.log.parent / f"/proc/{process.child.pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100  # utime and stime, in clock ticks of 10 ms


def test_with_the_directory_stopped_registrations_go_on_and_the_base_idles(processes, tmp_path, media):
    DirectoryServer(processes, tmp_path / "directory").stop()  # its port refuses from now on
    pbx = start_pbx(processes, tmp_path, min_expires=1)
    identity = subscriber("101", NUMBERS[1][1], expiry=4, host=f"127.0.0.1:{PBX_PORT}") | LOOKING_UP_CALLERS
    base = start_base(processes, tmp_path, media.port, {1: identity}, extra=f"<sip_port>{BASE_PORT}</sip_port>")
    pbx.expect("REGISTERED 101")

    # The call reaches the base through the PBX, at the Contact that the base registered.
    scenario = tmp_path / "unnamed.xml"
    scenario.write_text(ringing_then_cancelled(6000))
    sipp = processes.start("sipp", f"127.0.0.1:{PBX_PORT}", "-sf", scenario, "-i", "127.0.0.1", "-p", "5080",
                           "-m", "1", "-nostdin", "-timeout", "15s", "-key", "contact",
                           f"sip:101@127.0.0.1:{PBX_PORT}", cwd=tmp_path)
    base.expect(r"LDAP lookup \d+ ends: connection closed")
    started, used = time.monotonic(), cpu_seconds(base)
    registered = pbx.output.count("REGISTERED 101")
    wait_for(lambda: pbx.output.count("REGISTERED 101") >= registered + 2, "two more registrations")
    busy = (cpu_seconds(base) - used) / (time.monotonic() - started)
    assert busy < 0.2, f"callhub kept the processor {busy:.0%} busy"
    assert sipp.wait() == 0
    assert "Registration on identity 1 failed" not in base.output
