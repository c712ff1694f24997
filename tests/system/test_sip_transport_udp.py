"""callhub's SIP transport over UDP against SIPp and a plain socket: local answers, hostile framing and Via
values, and the retransmission of an answer until its ACK."""

import os
import socket

import pytest

from support.base_station import state_folder
from support.media_peer import MediaPeer
from support.sip_peer import UdpPeer, header, request, sipp, status_line, wait_for_udp_port

SIP_PORT = 5060
CALLHUB = ("127.0.0.1", SIP_PORT)

OPTIONS_SCENARIO = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send>
    <![CDATA[
OPTIONS sip:100@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:100@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200">
    <action>
      <ereg regexp="INVITE, ACK, CANCEL, BYE, REFER, OPTIONS" search_in="hdr" header="Allow:" check_it="true"
            assign_to="allow"/>
    </action>
  </recv>
  <Reference variables="allow"/>
</scenario>
"""

# White space around the slashes, a received value of our own and a maddr at callhub's own loopback, and a
# negative Content-Length: the 400 that it gets must still come back to SIPp's own address.
HOSTILE_SCENARIO = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="hostile">
  <send>
    <![CDATA[
OPTIONS sip:100@[remote_ip]:[remote_port] SIP/2.0
Via: SIP / 2.0 / UDP [local_ip]:[local_port] ;received=127.0.0.99;rport;branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:100@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Content-Length: -5

    ]]>
  </send>
  <recv response="400"/>
</scenario>
"""


@pytest.fixture
def callhub(processes, tmp_path):
    state = state_folder(tmp_path, {"settings.xml": f'<?xml version="1.0"?>\n<settings><phone-settings>'
                                                    f"<sip_port>{SIP_PORT}</sip_port></phone-settings></settings>\n"})
    media = MediaPeer()
    started = processes.start("callhub", "--log", "9", "--media-port", media.port, cwd=state)
    wait_for_udp_port(SIP_PORT)
    yield started
    media.close()


@pytest.fixture
def peer():
    udp = UdpPeer()
    yield udp
    udp.close()


def test_answers_options_from_sipp(callhub, tmp_path):
    sipp(tmp_path, "options", OPTIONS_SCENARIO, f"127.0.0.1:{SIP_PORT}")
    callhub.expect(r"SIP Rx udp:127\.0\.0\.1:\d+:")


def test_answers_hostile_via_and_content_length_to_the_sender(callhub, tmp_path):
    sipp(tmp_path, "hostile", HOSTILE_SCENARIO, f"127.0.0.1:{SIP_PORT}")


def test_repeats_a_local_answer_to_an_invite_until_its_ack(callhub, peer):
    via = f"SIP/2.0/UDP 127.0.0.1:{peer.port};branch=z9hG4bK-inv1;rport"
    peer.send(request("INVITE", via, "invite@peer"), CALLHUB)
    answer, sender, first = peer.receive()
    assert status_line(answer) == "SIP/2.0 404 Not Found"
    assert sender[1] == SIP_PORT
    assert header(answer, "Via").endswith(f"rport={peer.port}")

    # T1 doubling up to T2: 0.5, 1.5, 3.5 and 7.5 s after the first.
    arrivals = []
    for _ in range(4):
        again, _, at = peer.receive()
        assert again == answer
        arrivals.append(at - first)
    for measured, expected in zip(arrivals, [0.5, 1.5, 3.5, 7.5]):
        assert abs(measured - expected) < 0.25, arrivals

    peer.send(request("ACK", via, "invite@peer"), CALLHUB)
    assert peer.silent_for(4.5)


def test_drops_what_is_no_sip_and_stun_answers_it_never_asked_for(callhub, peer):
    via = f"SIP/2.0/UDP 127.0.0.1:{peer.port};branch=z9hG4bK-x;rport"
    peer.send(b"\x01\x01\x00\x00" + bytes(16), CALLHUB)
    peer.send(b"OPTI", CALLHUB)
    peer.send(request("OPTIONS", via, "after@peer"), CALLHUB)
    answer, _, _ = peer.receive()
    assert header(answer, "Call-ID") == "after@peer"


def test_two_thousand_peers_leave_its_descriptors_bounded(callhub):
    """Each peer is answered, but beyond a bounded table of destinations from the listening socket."""
    pid = callhub.child.pid
    before = len(os.listdir(f"/proc/{pid}/fd"))
    answered = 0
    for number in range(2000):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            sender.bind(("127.0.0.1", 0))
            port = sender.getsockname()[1]
            via = f"SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK-f{number};rport"
            sender.sendto(request("OPTIONS", via, f"flood{number}@peer"), CALLHUB)
            sender.settimeout(5)
            answered += status_line(sender.recv(65536).decode()) == "SIP/2.0 200 Ok"
    assert answered == 2000
    after = len(os.listdir(f"/proc/{pid}/fd"))
    assert after - before <= 64, (before, after)
