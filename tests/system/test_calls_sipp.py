"""Incoming calls through callhub's real transport, played by SIPp after it has registered the identity: an
identity without a handset refuses with 410, and a call that waits for its forwarding time gets its port pair
from the media process and is cancelled with 200 and 487, each acknowledged."""

import re
import struct

import pytest

from support.media_peer import MediaPeer, unit
from support.registrar import start_base, subscriber
from support.sip_peer import wait_for_udp_port

BASE_PORT = 5070
CMD_PORT_READY = 6
CMD_SETUP_PORT = 16
TLV_CALL = 4
TLV_CALL_ID = 22
TLV_RTP = 13
TLV_RTCP = 14

REGISTRAR = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar">
  <recv request="REGISTER">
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
  <Reference variables="whole"/>
</scenario>
"""

INVITE = """
    <![CDATA[
INVITE [contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[call_number]-inv
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=b[pid]
To: <sip:101@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:bob@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio 6000 RTP/AVP 0 8 101
a=rtpmap:101 telephone-event/8000
    ]]>
"""

ACK = """
    <![CDATA[
ACK [contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[call_number]-inv
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=b[pid]
[last_To:]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
"""

NO_HANDSET = f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="no handset">
  <send>{INVITE}</send>
  <recv response="100"/>
  <recv response="410"/>
  <send>{ACK}</send>
</scenario>
"""

CANCELLED = f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="cancelled">
  <send>{INVITE}</send>
  <recv response="100"/>
  <pause milliseconds="1500"/>
  <send>
    <![CDATA[
CANCEL [contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-[call_number]-inv
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=b[pid]
To: <sip:101@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 CANCEL
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
  <recv response="487"/>
  <send>{ACK}</send>
</scenario>
"""


@pytest.fixture
def media():
    peer = MediaPeer()
    yield peer
    peer.close()


def registered_contact(processes, folder, media, identity):
    (folder / "registrar.xml").write_text(REGISTRAR)
    log = folder / "registrar-log.txt"
    registrar = processes.start("sipp", "-sf", folder / "registrar.xml", "-i", "127.0.0.1", "-p", "5060", "-m",
                                "1", "-nostdin", "-timeout", "20s", "-trace_logs", "-log_file", log)
    wait_for_udp_port(5060)
    base = start_base(processes, folder, media.port, {1: identity}, extra=f"<sip_port>{BASE_PORT}</sip_port>")
    assert registrar.wait() == 0, "the registrar's scenario failed"
    return base, re.search(r"CONTACT (\S+)", log.read_text()).group(1)


def call_from_sipp(processes, folder, name, scenario, contact):
    """SIPp's client, started for one call to the base."""
    path = folder / f"{name}.xml"
    path.write_text(scenario)
    return processes.start("sipp", f"127.0.0.1:{BASE_PORT}", "-sf", path, "-i", "127.0.0.1", "-p", "5080", "-m",
                           "1", "-nostdin", "-timeout", "15s", "-key", "contact", contact, cwd=folder)


def test_an_identity_without_a_handset_answers_410(processes, tmp_path, media):
    _, contact = registered_contact(processes, tmp_path, media, subscriber("101", "unused"))
    sipp = call_from_sipp(processes, tmp_path, "no-handset", NO_HANDSET, contact)
    assert sipp.wait() == 0, sipp.output


def test_a_call_waiting_for_forwarding_gets_its_ports_and_is_cancelled(processes, tmp_path, media):
    identity = subscriber("101", "unused") | {"user_forward_mode": 3, "user_forward_number": "200",
                                              "user_forward_timeout": 30}
    _, contact = registered_contact(processes, tmp_path, media, identity)
    sipp = call_from_sipp(processes, tmp_path, "cancelled", CANCELLED, contact)
    while True:
        code, units = media.receive()
        if code == CMD_SETUP_PORT:
            break
    values = dict(units)
    call = struct.unpack(">H", values[TLV_CALL])[0]
    assert values[TLV_CALL_ID]
    media.send(CMD_PORT_READY, unit(TLV_CALL, struct.pack(">H", call)), unit(TLV_RTP, struct.pack(">H", 40000)),
               unit(TLV_RTCP, struct.pack(">H", 40001)))
    assert sipp.wait() == 0, sipp.output
