"""A call from handset to handset through a real SIP server: handset 1 dials 102, handset 2 rings with the
caller's number and name, answers, each hears a tone the other plays into its microphone, and the hang-up
leaves both idle."""

import time

from support.audio import has_tone, read_wav, sine, write_wav
from support.pbx import PairedBase, start_pbx
from support.waiting import wait_for

CALLER_TONE, CALLEE_TONE = 700, 1300
TALK_SECONDS = 3


def test_handset_1_calls_handset_2_and_each_hears_the_other(processes, tmp_path):
    pbx = start_pbx(processes, tmp_path)
    base = PairedBase(processes, tmp_path, pbx)

    base.console("dial 1 102", "^handset 1: dialling 102$")
    base.shows(r'^handset 2: ringing, 101 "[^"]*"$')
    base.console("answer 2", "^handset 2: connected$")
    base.shows("^handset 1: connected$")

    for handset, frequency in ((1, CALLER_TONE), (2, CALLEE_TONE)):
        write_wav(tmp_path / f"tone{handset}.wav", sine(frequency, 4))
    base.console(f"record 1 {tmp_path / 'heard1.wav'}", "^handset 1: recording")
    base.console(f"record 2 {tmp_path / 'heard2.wav'}", "^handset 2: recording")
    base.console(f"say 1 {tmp_path / 'tone1.wav'}", "^handset 1: saying")
    base.console(f"say 2 {tmp_path / 'tone2.wav'}", "^handset 2: saying")
    time.sleep(TALK_SECONDS)  # the tones play on the slots' own clock while the call stands

    base.console("hangup 1", "^handset 1: hanging up$")
    base.shows("^handset 1: idle$")
    base.shows("^handset 2: idle$")
    wait_for(lambda: (tmp_path / "heard1.wav").exists() and (tmp_path / "heard2.wav").exists(),
             "both recordings to be written")

    heard_by_1, heard_by_2 = read_wav(tmp_path / "heard1.wav"), read_wav(tmp_path / "heard2.wav")
    assert has_tone(heard_by_2, CALLER_TONE, others=(CALLEE_TONE,))
    assert has_tone(heard_by_1, CALLEE_TONE, others=(CALLER_TONE,))
