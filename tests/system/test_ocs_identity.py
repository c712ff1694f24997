"""An OCS identity against a scripted OCS server and media relay: NTLM registration and signatures checked
by impacket, in-band provisioning with its three further requests, the location profile's dial plan, and
calls whose media path must survive a missing or silent relay and a far end without candidates."""

import re
import struct
import time
import xml.etree.ElementTree as ElementTree

import pytest

from support.base_station import RFPI, BaseStation, settings_xml
from support.ocs_server import (RELAY_PASSWORD, SERVER_PORT, OcsServer, ScriptedRelay, header)
from support.processes import run
from support.registrar import identity_settings
from support.rtp_peer import RtpPeer
from support.waiting import wait_for

USER, PASSWORD, IPUI = "101", "ntlm-secret-101", "027A4D1001"


def settings():
    values = {"user_active": "true", "user_name": USER, "user_host": f"127.0.0.1:{SERVER_PORT}",
              "user_pass": PASSWORD, "user_authname": USER, "user_ipui": IPUI, "user_pbxtype": "ocs",
              "user_outbound": f"sip:127.0.0.1:{SERVER_PORT};transport=tcp"}
    return settings_xml(identity_settings({1: values}))


class OcsBase:
    def __init__(self, processes, folder, relay=None):
        self.far_end = RtpPeer()
        self.server = OcsServer(USER, PASSWORD, relay=relay, far_end=self.far_end.address)
        self.base = BaseStation(processes, folder, {"settings.xml": settings(), "rfpi.txt": RFPI})
        self.base.console("pair 1", "^handset 1: registered")
        self.base.knows_handset(1, IPUI)
        wait_for(lambda: self.server.received("SERVICE", "media-relay"), "the credentials request")

    def close(self):
        self.server.close()
        self.far_end.close()


@pytest.fixture
def ocs(processes, tmp_path, request):
    relay = ScriptedRelay(request.param) if getattr(request, "param", None) else None
    started = OcsBase(processes, tmp_path, relay=relay.address if relay else None)
    started.relay = relay
    yield started
    started.close()
    if relay:
        relay.close()


def test_provisioning_leads_to_three_signed_requests_each_sent_once(ocs):
    server = ocs.server
    assert server.ntlm.answer_verified, "impacket accepts our NTLM answer"
    wait_for(lambda: server.received("SERVICE", "location-profile") and
             server.received("SUBSCRIBE", "roaming-self"), "the location profile and roaming-self requests")
    time.sleep(3)  # long enough for a retransmission or a repeat to show

    mras, = server.received("SERVICE", "media-relay")
    profile, = server.received("SERVICE", "location-profile")
    roaming, = server.received("SUBSCRIBE", "roaming-self")
    provisioning = server.received("SUBSCRIBE", "provisioning")
    assert len(provisioning) == 1
    assert len({header(m, "Call-ID") for m in (mras, profile, roaming, provisioning[0])}) == 4

    request = ElementTree.fromstring(mras.split("\r\n\r\n", 1)[1])
    assert request.get("requestID") == header(mras, "Call-ID")
    namespace = "{http://schemas.microsoft.com/2006/09/sip/mrasp}"
    assert request.find(f"{namespace}credentialsRequest/{namespace}identity").text == f"sip:{USER}@127.0.0.1:{SERVER_PORT}"
    assert profile.split(" ", 2)[1].endswith(";gruu;opaque=app:locationprofile:get;default")
    assert header(roaming, "Expires") == "1200"
    assert header(mras, "Content-Length") == str(len(mras.split("\r\n\r\n", 1)[1].encode()))

    signed = [method for method, verified in server.ntlm.signatures if verified]
    assert {"SUBSCRIBE", "SERVICE"} <= set(signed), server.ntlm.signatures
    assert all(verified for _, verified in server.ntlm.signatures), server.ntlm.signatures

    log = ocs.base.callhub.output
    assert "mrasUri: sip:mras@" in log
    for secret in (PASSWORD, RELAY_PASSWORD, "cmVsYXktc2VjcmV0LTc"):
        assert secret not in log


def call_stays_audible(ocs):
    """Dials 123, which the location profile turns into an E.164 number, and checks that speech still
    reaches the far end 15 s after the answer, once the checks are long over."""
    ocs.base.console("dial 1 123", "^handset 1: dialling 123$")
    wait_for(lambda: ocs.server.received("INVITE"), "the INVITE", timeout=10)
    invite = ocs.server.received("INVITE")[0]
    assert invite.split(" ", 2)[1].startswith("sip:+4930555123@")
    ocs.base.shows("^handset 1: connected$")
    time.sleep(15)
    ocs.far_end.forget()
    ocs.far_end.wait_for_packets(25, timeout=3)
    assert len(ocs.server.received("INVITE")) == 1, "no re-INVITE names a pair that does not exist"
    return invite


def test_without_a_relay_the_call_goes_plain_and_keeps_its_audio(ocs):
    invite = call_stays_audible(ocs)
    assert "a=candidate" not in invite


@pytest.mark.parametrize("ocs", ["silent"], indirect=True)
def test_a_silent_relay_delays_the_call_but_keeps_its_audio(ocs):
    invite = call_stays_audible(ocs)
    assert "a=candidate" not in invite
    assert any(d[2][:2] == b"\x00\x03" for d in ocs.relay.datagrams), "the Allocate requests reached the relay"


def pcap(datagrams):
    """A capture of the datagrams, as raw IPv4 packets."""
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101)]
    for index, (source, destination, data) in enumerate(datagrams):
        udp = struct.pack(">HHHH", source[1], destination[1], 8 + len(data), 0) + data
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), index, 0, 64, 17, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + udp
        out.append(struct.pack("<IIII", 1700000000, index, len(ip), len(ip)) + ip)
    return b"".join(out)


@pytest.mark.parametrize("ocs", ["allocating"], indirect=True)
def test_allocated_relays_offer_candidates_and_are_released_readably(ocs, tmp_path):
    invite = call_stays_audible(ocs)
    assert "a=candidate:" in invite and " UDP 0.3 127.0.0.1 50000" in invite
    assert ocs.relay.verified and all(ocs.relay.verified), "the relay accepts our long-term credential"
    ocs.base.console("hangup 1", "^handset 1: hanging up$")
    wait_for(lambda: any(b"\x00\x0d\x00\x04\x00\x00\x00\x00" in d[2] for d in ocs.relay.datagrams),
             "the release of the relays")

    capture = tmp_path / "relay.pcap"
    capture.write_bytes(pcap(ocs.relay.datagrams))
    decoded = run("tshark", "-r", capture, "-V")
    for wanted in ("Allocate Request", "Allocate Error Response", "Allocate Response"):
        assert wanted in decoded, decoded[:6000]
    for complaint in ("Malformed", "Expert Info (Error", "Expert Info (Warning"):
        assert complaint not in decoded, decoded[:3000]


def padded(text):
    return text + "=" * (-len(text) % 4)


@pytest.mark.parametrize("ocs", ["allocating"], indirect=True)
def test_libnice_as_the_far_end_takes_the_checks_and_the_speech(ocs, processes):
    """libnice in its OC2007 mode answers the call's media: the checks pass through voxpipe's sockets both
    ways, the host pair is chosen, and the speech moves to it."""
    peer = processes.start("ice_nice_peer", "127.0.0.1", env={"ASAN_OPTIONS": "detect_leaks=0"})
    peer.expect("^gathered$")
    lines = re.findall(r"^candidate (\d) (\S+) (\S+) (\S+) (\d+)$", peer.output, re.MULTILINE)
    assert len(lines) == 2
    ocs.server.far_end = (lines[0][3], int(lines[0][4]))
    ocs.server.far_end_candidates = [f"{user} {component} {password} UDP 1 {address} {port}"
                                     for component, user, password, address, port in lines]

    ocs.base.console("dial 1 123", "^handset 1: dialling 123$")
    wait_for(lambda: ocs.server.received("INVITE"), "the INVITE", timeout=10)
    ours = re.findall(r"^a=candidate:(\S+) (\d) (\S+) UDP 1 (\S+) (\d+)\r$", ocs.server.received("INVITE")[0],
                      re.MULTILINE)
    assert len(ours) == 2, "our host candidate, on both components"
    for user, component, password, address, port in ours:
        peer.send(f"remote {component} {padded(user)} {padded(password)} {address} {port}")
    peer.send("go")

    peer.expect("^ready [12]$")
    peer.expect("^ready [12]$")
    wait_for(lambda: len(ocs.server.received("INVITE")) == 2, "the re-INVITE that names the chosen pair")
    reinvite = ocs.server.received("INVITE")[1]
    assert "a=remote-candidate:" in reinvite
    assert re.search(r"^a=candidate:\S+ 1 \S+ UDP 1 127\.0\.0\.1 ", reinvite, re.MULTILINE)
    peer.expect(r"^rtp 1 \d+$")
    time.sleep(1)
    assert len(re.findall(r"^rtp 1 ", peer.output, re.MULTILINE)) >= 25, "speech goes to libnice's socket"
    assert "switching media" in ocs.base.callhub.output, "the media moved to the checked pair"
