"""Calls between the base station's handsets and baresip, through a Kamailio that challenges every new INVITE
with 407 and stays in the dialog by Record-Route. Speech is checked in what each end recorded: a tone played
into one end must be heard at the other, in both directions, and no other end's tone."""

import base64
import re
import time

import pytest

from support.audio import has_tone, read_wav, sine, ulaw_decode, write_wav
from support.baresip import Baresip, RtpCapture
from support.baresip_pbx import HANDSETS, PEERS, REGISTRAR, OfficeBase, start_pbx
from support.pbx import wait_for_registered
from support.media_tools import tshark_fields
from support.waiting import wait_for

HANDSET_TONES = {1: 700, 2: 1300, 3: 900, 4: 1700}
PEER_TONES = {"201": 1100, "202": 500, "203": 1500, "204": 600}
TALK_SECONDS = 2


def start_peer(processes, folder, pbx, user, **options):
    source = folder / f"tone-{user}.wav"
    write_wav(source, sine(PEER_TONES[user], 60))
    slot = int(user) - 201
    peer = Baresip(processes, folder, user, PEERS[user], REGISTRAR, source, sip_port=5080 + 10 * slot, slot=slot,
                   **options)
    wait_for_registered(pbx, user)
    return peer


def peer_calls(base, peer, handset):
    peer.command("dial", f"sip:{HANDSETS[handset][0]}@127.0.0.1")
    base.shows(rf'^handset {handset}: ringing, {peer.user} "')
    base.console(f"answer {handset}", f"^handset {handset}: connected$")
    return peer.event("CALL_ESTABLISHED")


def handset_calls(base, peer, handset):
    base.console(f"dial {handset} {peer.user}", f"^handset {handset}: dialling {peer.user}$")
    peer.event("CALL_INCOMING", lambda event: HANDSETS[handset][0] in event["peeruri"])
    peer.command("accept")
    base.shows(f"^handset {handset}: connected$")
    return peer.event("CALL_ESTABLISHED")


def tone_file(folder, handset):
    tone = folder / f"tone{handset}.wav"
    if not tone.exists():
        write_wav(tone, sine(HANDSET_TONES[handset], 6))
    return tone


def start_talking(base, folder, handset, name=None):
    """The handset plays its tone and keeps what it hears until its call ends."""
    name = name or f"heard{handset}"
    base.console(f"record {handset} {folder / f'{name}.wav'}", f"^handset {handset}: recording")
    base.console(f"say {handset} {tone_file(folder, handset)}", f"^handset {handset}: saying")
    return folder / f"{name}.wav"


def hang_up(base, peer, handset, side):
    if side == "handset":
        base.console(f"hangup {handset}", f"^handset {handset}: hanging up$")
        base.shows(f"^handset {handset}: idle$")
    else:
        peer.command("hangup")
        base.shows(f"^handset {handset}: idle$")
    peer.event("CALL_CLOSED")


def heard(recording):
    wait_for(recording.exists, f"{recording.name} to be written")
    return read_wav(recording)


def assert_speech(handset_heard, peer_heard, handset, peer):
    others_at_handset = [tone for user, tone in PEER_TONES.items() if user != peer.user] + [HANDSET_TONES[handset]]
    others_at_peer = [tone for number, tone in HANDSET_TONES.items() if number != handset] + [PEER_TONES[peer.user]]
    assert has_tone(handset_heard, PEER_TONES[peer.user], others=others_at_handset), \
        f"handset {handset} does not hear {peer.user}"
    assert has_tone(peer_heard, HANDSET_TONES[handset], others=others_at_peer), \
        f"{peer.user} does not hear handset {handset}"


def assert_no_secret(base, pbx=None):
    """Neither the SIP passwords nor, for an SRTP call, the keys that its INVITEs offered (as the PBX logged
    their bodies) appear in callhub's log (which holds voxpipe's too), as text or as hex."""
    log = base.callhub.output
    for _, password, _ in HANDSETS.values():
        assert password not in log
    if pbx is None:
        return
    keys = set(re.findall(r"inline:([A-Za-z0-9+/]{40})", pbx.output))
    assert keys, "no SRTP key was offered"
    for key in keys:
        raw = base64.b64decode(key + "==")
        for form in (key, raw.hex(), raw.hex().upper(), raw[:16].hex(), raw[:16].hex().upper()):
            assert form not in log, f"callhub logged the SRTP key {key}"


@pytest.fixture
def pbx(processes, tmp_path):
    return start_pbx(processes, tmp_path)


CALLS = [
    # codec, media encryption, who calls, who hangs up
    ("pcmu", None, "peer", "handset"),
    ("pcmu", None, "handset", "peer"),
    ("pcma", None, "handset", "handset"),
    ("g722", None, "peer", "peer"),
    ("g722", None, "handset", "handset"),
    ("gsm", None, "peer", "handset"),
    ("gsm", None, "handset", "peer"),
    # Payload types 2 and 10 are ours alone, so these two run only where baresip makes the offer.
    ("g726", None, "peer", "peer"),
    ("l16", None, "peer", "handset"),
    ("pcmu", "srtp-mand", "peer", "peer"),
    ("pcma", "srtp", "handset", "handset"),
]

ENCODER_NAMES = {"pcmu": "PCMU", "pcma": "PCMA", "g722": "G722", "gsm": "GSM", "g726": "G726-32", "l16": "L16"}


def assert_talk_resumed(base, processes, tmp_path, peer, hanging_up):
    """After a resume, speech flows both ways between handset 1 and the peer until `hanging_up` ends it."""
    base.console(f"record 1 {tmp_path / 'resumed.wav'}", "^handset 1: recording")
    to_peer = pcmu_sent_to(processes, tmp_path, peer, TALK_SECONDS)
    hang_up(base, peer, 1, hanging_up)
    assert_speech(heard(tmp_path / "resumed.wav"), to_peer, 1, peer)


@pytest.mark.parametrize("codec, media, caller, ender", CALLS,
                         ids=[f"{c}-{m or 'rtp'}-from-{a}-bye-{b}" for c, m, a, b in CALLS])
def test_a_call_carries_speech_both_ways(processes, tmp_path, pbx, codec, media, caller, ender):
    base = OfficeBase(processes, tmp_path, pbx, handsets=(1,),
                      identity_settings={"user_srtp": "true"} if media else {})
    peer = start_peer(processes, tmp_path, pbx, "201", codec=codec, media=media)

    (peer_calls if caller == "peer" else handset_calls)(base, peer, 1)
    recording = start_talking(base, tmp_path, 1)
    time.sleep(TALK_SECONDS)
    hang_up(base, peer, 1, ender)

    assert f"Set audio encoder: {ENCODER_NAMES[codec]} " in peer.process.output
    if media:
        # baresip's offer lists the 80-bit suite first; our own offer has the 32-bit one.
        suite = "AES_CM_128_HMAC_SHA1_80" if caller == "peer" else "AES_CM_128_HMAC_SHA1_32"
        assert f"SRTP is Enabled (cryptosuite={suite})" in peer.process.output
    assert_speech(heard(recording), peer.recorded("dec")[-1], 1, peer)
    assert "CHALLENGED 101" in pbx.output if caller == "handset" else "CHALLENGED 201" in pbx.output
    assert_no_secret(base, pbx if media else None)


def test_handset_keys_reach_baresip_as_telephone_events(processes, tmp_path, pbx):
    base = OfficeBase(processes, tmp_path, pbx, handsets=(1,))
    peer = start_peer(processes, tmp_path, pbx, "201")
    peer_calls(base, peer, 1)
    recording = start_talking(base, tmp_path, 1)
    for key in "15#*":
        base.console(f"key 1 {key}", f"^handset 1: key {re.escape(key)}$")
        peer.event("CALL_DTMF_START", lambda event: event.get("param") == key)
    peer.press("73")  # the base takes baresip's events without breaking the call
    time.sleep(TALK_SECONDS)
    hang_up(base, peer, 1, "handset")
    assert_speech(heard(recording), peer.recorded("dec")[-1], 1, peer)


def pcmu_sent_to(processes, folder, peers, seconds):
    """The mu-law speech that reaches each peer's RTP ports for a while, read from captures by tshark:
    baresip itself stops recording once it has put a call on hold. One peer, or a list of them."""
    several = isinstance(peers, list)
    captures = [(peer, RtpCapture(processes, folder, peer)) for peer in (peers if several else [peers])]
    time.sleep(seconds)
    received = []
    for peer, capture in captures:
        first, last = peer.rtp_ports.split("-")
        payloads = tshark_fields(capture.stop(), f"udp.port=={first}-{last},rtp", "rtp.p_type == 0", "rtp.payload")
        received.append([ulaw_decode(byte) for (payload,) in payloads
                         for byte in bytes.fromhex(payload.replace(":", ""))])
    return received if several else received[0]


def test_baresip_holds_and_resumes_and_speech_returns(processes, tmp_path, pbx):
    base = OfficeBase(processes, tmp_path, pbx, handsets=(1,))
    peer = start_peer(processes, tmp_path, pbx, "201")
    peer_calls(base, peer, 1)
    base.console(f"say 1 {tone_file(tmp_path, 1)}", "^handset 1: saying")
    peer.command("hold")
    time.sleep(1)
    peer.command("resume")
    assert_talk_resumed(base, processes, tmp_path, peer, "peer")


def test_baresip_transfers_the_handset_blindly(processes, tmp_path, pbx):
    base = OfficeBase(processes, tmp_path, pbx, handsets=(1,))
    transferor = start_peer(processes, tmp_path, pbx, "201")
    target = start_peer(processes, tmp_path, pbx, "202")
    peer_calls(base, transferor, 1)
    transferor.command("transfer", "sip:202@127.0.0.1")
    target.event("CALL_INCOMING", lambda event: "101" in event["peeruri"])
    target.command("accept")
    target.event("CALL_ESTABLISHED")
    transferor.event("CALL_CLOSED")
    recording = start_talking(base, tmp_path, 1)
    time.sleep(TALK_SECONDS)
    hang_up(base, target, 1, "peer")
    assert_speech(heard(recording), target.recorded("dec")[-1], 1, target)


def test_the_handset_holds_and_resumes(processes, tmp_path, pbx):
    base = OfficeBase(processes, tmp_path, pbx, handsets=(1,))
    peer = start_peer(processes, tmp_path, pbx, "201")
    handset_calls(base, peer, 1)
    base.console(f"say 1 {tone_file(tmp_path, 1)}", "^handset 1: saying")
    base.console("key 1 H", "^handset 1: key H$")
    assert not has_tone(pcmu_sent_to(processes, tmp_path, peer, 1), HANDSET_TONES[1])
    base.console("key 1 H", "^handset 1: key H$")
    assert_talk_resumed(base, processes, tmp_path, peer, "handset")


def test_the_handset_transfers_baresip_blindly(processes, tmp_path, pbx):
    base = OfficeBase(processes, tmp_path, pbx, handsets=(1,))
    transferee = start_peer(processes, tmp_path, pbx, "201")
    target = start_peer(processes, tmp_path, pbx, "202")
    handset_calls(base, transferee, 1)
    base.press(1, "R202&")
    target.event("CALL_INCOMING", lambda event: "201" in event["peeruri"])
    target.command("accept")
    target.event("CALL_ESTABLISHED")
    base.shows("^handset 1: idle$")
    time.sleep(TALK_SECONDS)
    target.command("hangup")
    transferee.event("CALL_CLOSED")
    target.event("CALL_CLOSED")
    assert has_tone(target.recorded("dec")[-1], PEER_TONES["201"], others=(PEER_TONES["202"],))
    assert has_tone(transferee.recorded("dec")[-1], PEER_TONES["202"], others=(PEER_TONES["201"],))


def second_call(base, first, second):
    """Handset 1, talking with the first peer, holds it and calls the second."""
    handset_calls(base, first, 1)
    base.console("key 1 H", "^handset 1: key H$")
    base.base.logs(r"CALL:\d hold\n")
    base.console(f"dial 1 {second.user}", f"^handset 1: dialling {second.user} on a second call$")
    second.event("CALL_INCOMING", lambda event: "101" in event["peeruri"])
    second.command("accept")
    base.shows("^handset 1: connected$")
    second.event("CALL_ESTABLISHED")


def slot_heard(base, folder, frames=150):
    """What handset 1's voice slot plays for a while, past the first half second."""
    path = folder / "slot0.wav"
    base.console(f"slot-record 0 {path} {frames}", "^slot 0: recording")
    base.shows(f"^slot 0: recorded {path}")
    return read_wav(path)[50 * 80:]


def test_the_handset_confers_with_two_peers(processes, tmp_path, pbx):
    base = OfficeBase(processes, tmp_path, pbx, handsets=(1,))
    first, second = (start_peer(processes, tmp_path, pbx, user) for user in ("201", "202"))
    second_call(base, first, second)
    base.console("key 1 C", "^handset 1: key C$")
    base.base.logs(r"Conference: \d \d")
    base.console(f"say 1 {tone_file(tmp_path, 1)}", "^handset 1: saying")
    to_first, to_second = pcmu_sent_to(processes, tmp_path, [first, second], TALK_SECONDS)
    at_handset = slot_heard(base, tmp_path)

    tones = {"handset": HANDSET_TONES[1], "201": PEER_TONES["201"], "202": PEER_TONES["202"]}
    for samples, hears, own in ((to_first, ("handset", "202"), "201"), (to_second, ("handset", "201"), "202"),
                                (at_handset, ("201", "202"), "handset")):
        for party in hears:
            assert has_tone(samples, tones[party], others=(tones[own],)), f"{own} does not hear {party}"
    base.console("hangup 1", "^handset 1: hanging up$")
    first.event("CALL_CLOSED")
    second.event("CALL_CLOSED")


def test_an_attended_transfer_that_baresip_cannot_make_keeps_the_calls(processes, tmp_path, pbx):
    """baresip takes the REFER but cannot dial a Refer-To that carries a Replaces header. Its NOTIFY of the
    failure leaves both calls held, and the hold key brings the second back."""
    base = OfficeBase(processes, tmp_path, pbx, handsets=(1,))
    first, second = (start_peer(processes, tmp_path, pbx, user) for user in ("201", "202"))
    second_call(base, first, second)
    base.console("key 1 B", "^handset 1: key B$")
    base.base.logs(r"transfer failed, the call goes on")
    time.sleep(0.5)
    assert not first.events("CALL_CLOSED") and not second.events("CALL_CLOSED")
    base.console("key 1 H", "^handset 1: key H$")
    base.base.logs(r"CALL:\d resume\n")
    base.console(f"say 1 {tone_file(tmp_path, 1)}", "^handset 1: saying")
    to_first, to_second = pcmu_sent_to(processes, tmp_path, [first, second], TALK_SECONDS)
    at_handset = slot_heard(base, tmp_path)
    assert_speech(at_handset, to_second, 1, second)
    assert not has_tone(to_first, HANDSET_TONES[1]), "the first call is still held"
    base.console("hangup 1", "^handset 1: hanging up$")
    second.event("CALL_CLOSED")


@pytest.mark.parametrize("allowed", [True, False], ids=["call-waiting-on", "call-waiting-off"])
def test_a_second_caller_waits_for_the_talking_handset_or_hears_busy(processes, tmp_path, pbx, allowed):
    """The simulated handset shows one call at a time, so the waiting call is seen in the alert that the base
    sends to the handset's module, which carries the second caller's name; the first call talks on."""
    base = OfficeBase(processes, tmp_path, pbx, handsets=(1,),
                      identity_settings={"user_allow_call_waiting": "true" if allowed else "false"})
    first, second = (start_peer(processes, tmp_path, pbx, user) for user in ("201", "202"))
    peer_calls(base, first, 1)
    recording = start_talking(base, tmp_path, 1)
    second.command("dial", "sip:101@127.0.0.1")
    if allowed:
        base.base.logs(r"Tx 2015\w+" + "202".encode().hex())
    else:
        assert "486 Busy Here" in second.event("CALL_CLOSED")["param"]
    time.sleep(TALK_SECONDS)
    hang_up(base, first, 1, "handset")
    assert_speech(heard(recording), first.recorded("dec")[-1], 1, first)
    if allowed:
        second.command("hangup")
        second.event("CALL_CLOSED")


def test_four_calls_at_once_each_hear_only_their_peer(processes, tmp_path, pbx):
    handsets = (1, 2, 3, 4)
    base = OfficeBase(processes, tmp_path, pbx, handsets=handsets)
    peers = {h: start_peer(processes, tmp_path, pbx, f"20{h}") for h in handsets}
    for handset, peer in peers.items():
        (handset_calls if handset % 2 else peer_calls)(base, peer, handset)
    recordings = {handset: start_talking(base, tmp_path, handset) for handset in handsets}
    time.sleep(TALK_SECONDS)
    for handset, peer in peers.items():
        hang_up(base, peer, handset, "handset" if handset <= 2 else "peer")
    for handset, peer in peers.items():
        assert_speech(heard(recordings[handset]), peer.recorded("dec")[-1], handset, peer)
    assert_no_secret(base)
