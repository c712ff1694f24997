"""SIPp as an identity's registrar and then as its callers: the registrar keeps the Contact that the base
registers, and each caller reaches the base at that Contact, given to SIPp as the key "contact"."""

import re

from .registrar import REGISTRAR_PORT, start_base
from .sip_peer import wait_for_udp_port

BASE_PORT = 5070
CALLER_PORT = 5080

ACCEPT_REGISTER = """  <recv request="REGISTER">
    <action>
      <ereg regexp="&lt;(sip:[^&gt;]*)&gt;" search_in="hdr" header="Contact:" check_it="true"
            assign_to="whole,contact"/>
      <log message="CONTACT [$contact]"/>
    </action>
  </recv>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=r[pid]
[last_Call-ID:]
[last_CSeq:]
[last_Contact:];expires=3600
Content-Length: 0

    ]]>
  </send>
"""


def registrar_scenario(then=""):
    """A registrar that accepts one REGISTER, logs its Contact as "CONTACT <uri>" and then plays `then`."""
    return f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar">
{ACCEPT_REGISTER}{then}  <Reference variables="whole"/>
</scenario>
"""


REGISTRAR = registrar_scenario()


def start_sipp_registrar(processes, folder, scenario=REGISTRAR, timeout="20s"):
    """SIPp on the registrar's port, playing `scenario` once and keeping its log in the folder."""
    (folder / "registrar.xml").write_text(scenario)
    registrar = processes.start("sipp", "-sf", folder / "registrar.xml", "-i", "127.0.0.1", "-p", REGISTRAR_PORT,
                                "-m", "1", "-nostdin", "-timeout", timeout, "-trace_logs", "-log_file",
                                folder / "registrar-log.txt")
    wait_for_udp_port(REGISTRAR_PORT)
    return registrar


def contact_registered(folder):
    """The Contact that the registrar of start_sipp_registrar logged, or None before the REGISTER came."""
    log = folder / "registrar-log.txt"
    found = re.search(r"CONTACT (\S+)", log.read_text()) if log.exists() else None
    return found and found.group(1)


def invite(display="Bob", user="bob", contact="bob",
           media="m=audio 6000 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000", headers=""):
    """An INVITE to identity 101 from `display` <sip:`user`@...>, offering `media`; `headers` are further
    lines, each ending in a newline."""
    return f"""
    <![CDATA[
INVITE [contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[call_number]-inv
From: "{display}" <sip:{user}@[local_ip]:[local_port]>;tag=b[pid]
To: <sip:101@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:{contact}@[local_ip]:[local_port]>
Max-Forwards: 70
{headers}Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
{media}
    ]]>
"""


def ack(display="Bob", user="bob"):
    """The ACK of a final response of 300 or more to the INVITE from `display` <sip:`user`@...>."""
    return f"""
    <![CDATA[
ACK [contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[call_number]-inv
From: "{display}" <sip:{user}@[local_ip]:[local_port]>;tag=b[pid]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
"""


ACK = ack()


def cancel(user="bob"):
    """The CANCEL of the INVITE from "Bob" <sip:`user`@...>."""
    return f"""
    <![CDATA[
CANCEL [contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[call_number]-inv
From: "Bob" <sip:{user}@[local_ip]:[local_port]>;tag=b[pid]
To: <sip:101@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

    ]]>
"""


def registered_contact(processes, folder, media, identity, scenario=REGISTRAR):
    """Starts the base with `identity` as identity 1 once SIPp plays `scenario`, and returns the base and the
    Contact that it registered."""
    registrar = start_sipp_registrar(processes, folder, scenario)
    base = start_base(processes, folder, media.port, {1: identity}, extra=f"<sip_port>{BASE_PORT}</sip_port>")
    assert registrar.wait() == 0, "the registrar's scenario failed"
    return base, contact_registered(folder)


def call_from_sipp(processes, folder, name, scenario, contact, *options, port=CALLER_PORT, timeout="15s",
                   address="127.0.0.1"):
    """SIPp's client at `address`, started for one call to the base at `contact`; `options` are more of
    SIPp's."""
    path = folder / f"{name}.xml"
    path.write_text(scenario)
    return processes.start("sipp", f"127.0.0.1:{BASE_PORT}", "-sf", path, "-i", address, "-p", port, "-m", "1",
                           "-nostdin", "-timeout", timeout, "-key", "contact", contact, *options, cwd=folder)
