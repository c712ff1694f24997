"""The keys of handsets in a call, among handsets through a real SIP server: hold and resume, a three-party
conference, blind and attended transfer, DTMF as RFC 4733 events on the wire (tshark decodes them), and the
call lists after a missed call. What each handset
hears is taken from its voice slot: handsets dial on the first free slot, and the base gives an incoming
call the first slot that no call uses, so handsets 1, 2 and 3 talk on slots 0, 1 and 2 here."""


import pytest

from support.audio import has_tone, power, read_wav, sine, write_wav
from support.media_tools import Capture, tshark
from support.pbx import THREE_NUMBERS, PairedBase, start_pbx
from support.waiting import wait_for

TONES = {1: 700, 2: 1300, 3: 1900}
SLOTS = {1: 0, 2: 1, 3: 2}
FRAMES = 150  # 1.5 s of what a slot plays
SETTLED = 50  # frames that may still carry what the slot played before the change
EVENT_PAYLOAD_TYPE = 96  # user_payload_type


@pytest.fixture
def base(processes, tmp_path):
    pbx = start_pbx(processes, tmp_path)
    return PairedBase(processes, tmp_path, pbx, numbers=THREE_NUMBERS)


def call(base, caller, callee):
    number = THREE_NUMBERS[callee][0]
    base.console(f"dial {caller} {number}", f"^handset {caller}: dialling {number}")
    base.shows(rf'^handset {callee}: ringing, {THREE_NUMBERS[caller][0]} "[^"]*"$')
    base.console(f"answer {callee}", f"^handset {callee}: connected$")
    base.shows(f"^handset {caller}: connected$")


def speak(base, folder, *handsets):
    """Each handset plays its own tone into its microphone for a while."""
    for handset in handsets:
        path = folder / f"tone{handset}.wav"
        write_wav(path, sine(TONES[handset], 30))
        base.console(f"say {handset} {path}", f"^handset {handset}: saying")


def heard(base, folder, handset, name):
    """What the handset hears from now on, without the start that may still carry an earlier state."""
    path = folder / f"{name}.wav"
    slot = SLOTS[handset]
    base.console(f"slot-record {slot} {path} {FRAMES}", f"^slot {slot}: recording")
    base.shows(f"^slot {slot}: recorded {path}")
    return read_wav(path)[SETTLED * 80:]


def hears(samples, *handsets, besides=()):
    print({h: round(power(samples, f)) for h, f in TONES.items()})
    frequencies = [TONES[h] for h in handsets]
    others = tuple(TONES[h] for h in besides)
    return all(has_tone(samples, f, others=others) for f in frequencies)


def assert_talking(base, tmp_path, *handsets):
    """The handsets speak, and each hears all the others and not itself."""
    speak(base, tmp_path, *handsets)
    for handset in handsets:
        others = [other for other in handsets if other != handset]
        assert hears(heard(base, tmp_path, handset, f"heard{handset}"), *others, besides=(handset,))


def hold_and_call_handset_3(base):
    """Handset 1 talks with 2, holds that call and talks with 3 on a second one."""
    call(base, 1, 2)
    base.console("key 1 H", "^handset 1: key H$")
    base.logs(r"CALL:\d hold\n")
    base.console("dial 1 103", "^handset 1: dialling 103 on a second call$")
    base.shows(r'^handset 3: ringing, 101 "[^"]*"$')
    base.console("answer 3", "^handset 3: connected$")
    base.shows("^handset 1: connected$")


def test_hold_silences_both_ways_and_resume_brings_the_speech_back(base, tmp_path):
    call(base, 1, 2)
    speak(base, tmp_path, 1, 2)
    assert hears(heard(base, tmp_path, 2, "before"), 1, besides=(2,))

    base.console("key 1 H", "^handset 1: key H$")
    base.logs(r"CALL:\d hold\n")
    # Handset 1's slot falls silent (its device closes); handset 2 no longer hears handset 1.
    assert not has_tone(heard(base, tmp_path, 2, "held2"), TONES[1])

    base.console("key 1 H", "^handset 1: key H$")
    base.logs(r"CALL:\d resume\n")
    assert hears(heard(base, tmp_path, 2, "resumed2"), 1, besides=(2,))
    assert hears(heard(base, tmp_path, 1, "resumed1"), 2, besides=(1,))

    base.console("hangup 2", "^handset 2: hanging up$")
    base.shows("^handset 1: idle$")


def test_the_conference_key_mixes_the_held_and_the_new_call(base, tmp_path):
    hold_and_call_handset_3(base)

    base.console("key 1 C", "^handset 1: key C$")
    base.logs(r"Conference: \d \d")
    base.logs(r"CALL:\d resume\n")
    assert_talking(base, tmp_path, 1, 2, 3)

    # The conference ends with the handset that made it.
    base.console("hangup 1", "^handset 1: hanging up$")
    base.all_show("handset 1: idle", "handset 2: idle", "handset 3: idle")


def test_a_blind_transfer_joins_the_other_party_to_the_dialled_handset(base, tmp_path):
    call(base, 1, 2)
    base.press(1, "R103&")
    base.shows(r'^handset 3: ringing, 102 "[^"]*"$')
    base.all_show("handset 1: idle")
    base.console("answer 3", "^handset 3: connected$")

    assert_talking(base, tmp_path, 2, 3)
    base.console("hangup 2", "^handset 2: hanging up$")
    base.shows("^handset 3: idle$")


def test_an_attended_transfer_bridges_the_held_party_to_the_consulted_one(base, tmp_path):
    hold_and_call_handset_3(base)

    base.console("key 1 B", "^handset 1: key B$")
    base.logs(r"Bridge Calls: \d \d")
    base.shows("^handset 1: idle$")
    base.logs(r"CALL:\d replaces call \d")

    assert_talking(base, tmp_path, 2, 3)
    base.console("hangup 3", "^handset 3: hanging up$")
    base.shows("^handset 2: idle$")


def telephone_events(capture, port):
    """The events that tshark reads from the capture so far, one for each digit: our payload type 96 is
    named to it, since only 101 is its default."""
    lines = tshark(capture, "-o", f"rtpevent.event_payload_type_value:{EVENT_PAYLOAD_TYPE}", "-d",
                   f"udp.port=={port},rtp", "-Y", f"rtpevent && udp.dstport=={port}", "-T", "fields",
                   "-e", "rtp.timestamp", "-e", "rtpevent.event_id", "-e", "rtpevent.end_of_event")
    events = {}  # an event keeps the timestamp of its start in all its packets
    for line in lines.splitlines():
        timestamp, event, end = line.split("\t")
        events.setdefault(timestamp, []).append((int(event), end in ("1", "True")))
    return [packets[0][0] for packets in events.values() if packets[-1][1]]


def test_keys_in_a_call_go_to_the_other_party_as_telephone_events(base, processes, tmp_path):
    call(base, 1, 2)
    # Handset 1's call opened its port pair first: handset 1's events go to the second.
    base.logs(r"Open RTP port (\d+)")
    port = int(base.logs(r"Open RTP port (\d+)").group(1))
    capture = Capture(processes, tmp_path, port)
    base.press(1, "19*#")
    wait_for(lambda: len(telephone_events(capture.file, port)) == 4, "the four digits to end", timeout=30)
    assert telephone_events(capture.stop(), port) == [1, 9, 10, 11]


def test_a_missed_call_is_listed_and_counted_until_the_list_is_read(base, tmp_path):
    base.console("dial 1 102", "^handset 1: dialling 102$")
    base.shows(r'^handset 2: ringing, 101 "[^"]*"$')
    base.console("hangup 1", "^handset 1: hanging up$")
    base.shows("^handset 2: idle$")

    # The count, then the newest entry: date and time, the name and the number in 20 bytes each.
    base.console("menu-read 2 22 0000", "^handset 2: menu-read 22 00000001$")
    entry = base.console("menu-read 2 22 0001", "^handset 2: menu-read 22 0001([0-9A-F]+)$").group(1)
    record = bytes.fromhex(entry)
    assert len(record) == 47
    assert record[27:47].rstrip(b"\0") == b"101"
    base.console("menu-read 2 23 0000", "^handset 2: menu-read 23 00000000$")

    # A call that is answered goes to the received calls.
    call(base, 1, 2)
    base.console("hangup 1", "^handset 1: hanging up$")
    base.shows("^handset 2: idle$")
    base.console("menu-read 2 23 0000", "^handset 2: menu-read 23 00000001$")
    base.console("menu-read 2 22 0000", "^handset 2: menu-read 22 00000001$")


def test_a_waiting_call_taken_with_the_accept_key_is_received_and_the_hold_key_returns_to_the_first(base, tmp_path):
    call(base, 1, 2)
    base.console("dial 3 102", "^handset 3: dialling 102$")
    base.shows(r'^handset 2: call waiting, 103 "[^"]*"$')
    base.console("key 2 A", "^handset 2: key A$")
    base.shows("^handset 3: connected$")
    speak(base, tmp_path, 1, 2, 3)
    assert hears(heard(base, tmp_path, 2, "waiting2"), 3, besides=(1, 2))
    assert hears(heard(base, tmp_path, 3, "waiting3"), 2, besides=(1, 3))

    # The caller who waited hangs up: handset 2 keeps its held call and takes it back with the hold key.
    base.console("hangup 3", "^handset 3: hanging up$")
    base.shows("^handset 2: status 6$")
    base.console("key 2 H", "^handset 2: key H$")
    base.logs(r"CALL:\d resume\n")
    assert hears(heard(base, tmp_path, 2, "back2"), 1, besides=(2, 3))
    assert hears(heard(base, tmp_path, 1, "back1"), 2, besides=(1, 3))

    base.console("menu-read 2 22 0000", "^handset 2: menu-read 22 00000000$")
    base.console("menu-read 2 23 0000", "^handset 2: menu-read 23 00000001$")
    base.console("hangup 1", "^handset 1: hanging up$")
    base.shows("^handset 2: idle$")
    base.console("menu-read 2 23 0000", "^handset 2: menu-read 23 00000002$")
