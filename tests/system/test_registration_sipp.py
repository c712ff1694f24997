"""What an identity's server may tell it, played by SIPp: a registrar that accepts the REGISTER and then sends
a message summary and a do-not-disturb button, which are answered 200, and a stranger elsewhere who knows the
identity's line and is refused with 403, whatever it sends."""

import pytest

from support.processes import run
from support.registrar import start_base, subscriber
from support.sipp_calls import BASE_PORT, registered_contact, registrar_scenario

REGISTRAR = registrar_scenario("""  <send>
    <![CDATA[
NOTIFY [$contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:mwi@[local_ip]>;tag=n[pid]
To: <sip:101@[local_ip]>
Call-ID: [call_id]
CSeq: 1 NOTIFY
Max-Forwards: 70
Event: message-summary
Subscription-State: active
Content-Type: application/simple-message-summary
Content-Length: [len]

Messages-Waiting: yes
Voice-Message: 2/5 (0/0)
    ]]>
  </send>
  <recv response="200"/>
  <send>
    <![CDATA[
MESSAGE [$contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:pbx@[local_ip]>;tag=m[pid]
To: <sip:101@[local_ip]>
Call-ID: [call_id]
CSeq: 2 MESSAGE
Max-Forwards: 70
Content-Type: application/x-buttons
Content-Length: [len]

k=dnd
c=on
    ]]>
  </send>
  <recv response="200"/>
""")

STRANGER = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="stranger">
  <send>
    <![CDATA[
{method} [contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:mwi@127.0.0.1>;tag=s[pid]
To: <sip:101@127.0.0.1>
Call-ID: [call_id]
CSeq: 1 {method}
Max-Forwards: 70
{headers}
Content-Length: [len]

{body}
    ]]>
  </send>
  <recv response="403"/>
</scenario>
"""

STRANGER_REQUESTS = [
    ("NOTIFY", "Event: message-summary\nSubscription-State: active\nContent-Type: application/simple-message-summary",
     "Messages-Waiting: no\nVoice-Message: 0/0"),
    ("NOTIFY", "Event: check-sync;reboot=true\nSubscription-State: active", ""),
    ("MESSAGE", "Content-Type: application/x-buttons", "k=dnd\nc=off"),
]


def test_the_registrar_is_obeyed_and_a_stranger_refused(processes, tmp_path, media):
    _, contact = registered_contact(processes, tmp_path, media, subscriber("101", "unused"), REGISTRAR)
    assert ";line=" in contact

    for method, headers, body in STRANGER_REQUESTS:
        scenario = tmp_path / f"stranger-{method}.xml"
        scenario.write_text(STRANGER.format(method=method, headers=headers, body=body))
        run("sipp", f"127.0.0.1:{BASE_PORT}", "-sf", scenario, "-i", "127.0.0.2", "-m", "1", "-nostdin",
            "-timeout", "10s", "-key", "contact", contact, cwd=tmp_path)


CHECK_SYNC_NOTIFY = """
  <send>
    <![CDATA[
NOTIFY [$contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:pbx@[local_ip]>;tag=c[pid]
To: <sip:101@[local_ip]>
Call-ID: [call_id]
CSeq: {cseq} NOTIFY
Max-Forwards: 70
Event: {event}
Subscription-State: active
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
"""

# The registrar of the scenario above, which then asks to re-register only and at last to re-read everything.
CHECK_SYNC_REGISTRAR = registrar_scenario("".join(
    CHECK_SYNC_NOTIFY.format(cseq=cseq, event=event)
    for cseq, event in ((1, "check-sync;reboot=reregister-only"), (2, "check-sync"))))


# Over a stream the answer waits in the connection's buffer: it must still leave before the restart.
@pytest.mark.parametrize("transport", ["udp", "tcp"])
def test_a_check_sync_from_the_registrar_is_answered_and_then_restarts_the_base(processes, tmp_path, media,
                                                                               transport):
    (tmp_path / "registrar.xml").write_text(CHECK_SYNC_REGISTRAR)
    registrar = processes.start("sipp", "-sf", tmp_path / "registrar.xml", "-i", "127.0.0.1", "-p", "5060", "-m",
                                "1", "-nostdin", "-timeout", "20s", "-t", "u1" if transport == "udp" else "t1")
    processes.started[-1].wait_for_port(5060, transport)
    identity = {**subscriber("101", "unused", transport), "user_pbxtype": "asterisk"}
    base = start_base(processes, tmp_path, media.port, {1: identity},
                      extra=f"<sip_port>{BASE_PORT}</sip_port><allow_check_sync>true</allow_check_sync>")
    assert registrar.wait() == 0, "the registrar's scenario failed"
    assert base.wait() == 75, "a bare check-sync restarts the base"
