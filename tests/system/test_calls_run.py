"""scripts/run as the README tells it: a fresh state folder, two handsets registered with the private Kamailio,
and a call from handset 1 to handset 2 with a tone heard each way, typed on the handset console, which shows
only what the handsets show and stops at the end of its input."""

import re
import time

from support.audio import has_tone, read_wav, sine, write_wav
from support.processes import ROOT, port_is_open
from support.waiting import wait_for

CALLER_TONE, CALLEE_TONE = 700, 1300
TALK_SECONDS = 3
BUILD_SECONDS = 900  # the first start builds the release programs


def test_scripts_run_makes_a_base_whose_handsets_call_each_other(processes, tmp_path):
    run = processes.start(ROOT / "scripts/run", "--state", tmp_path / "state")
    run.expect("^Web: http://127.0.0.1:8080/", timeout=BUILD_SECONDS)
    run.expect("^ready$")
    assert (tmp_path / "state/nv/certificate.txt").exists() and (tmp_path / "state/nv/rfpi.txt").exists()

    def type_line(line, answer):
        run.send(line)
        return run.expect(answer)

    type_line("dial 1 102", "^handset 1: dialling 102$")
    run.expect('^handset 2: ringing, 101 "')
    type_line("answer 2", "^handset 2: connected$")
    run.expect("^handset 1: connected$")

    for handset, frequency in ((1, CALLER_TONE), (2, CALLEE_TONE)):
        write_wav(tmp_path / f"tone{handset}.wav", sine(frequency, 4))
        type_line(f"record {handset} {tmp_path / f'heard{handset}.wav'}", f"^handset {handset}: recording")
    for handset in (1, 2):
        type_line(f"say {handset} {tmp_path / f'tone{handset}.wav'}", f"^handset {handset}: saying")
    time.sleep(TALK_SECONDS)  # the tones play on the slots' own clock while the call stands

    type_line("say 1 speech.wav", r"^handset 1: saying speech.wav \([1-9][0-9]* frames\)$")
    type_line("hangup 1", "^handset 1: hanging up$")
    run.expect("^handset 1: idle$|^handset 2: idle$")
    run.expect("^handset 1: idle$|^handset 2: idle$")
    assert has_tone(read_wav(tmp_path / "heard2.wav"), CALLER_TONE, others=(CALLEE_TONE,))
    assert has_tone(read_wav(tmp_path / "heard1.wav"), CALLEE_TONE, others=(CALLER_TONE,))

    traces = re.findall(r"^(?:slot \d|radio:|handset \d: status).*$", run.output, re.MULTILINE)
    assert not traces, f"the console shows traces: {traces[:5]}"
    # callhub's log, which keeps what the log page keeps: the registrations and the call, not the radio's and
    # the media's traces, so that its hundred lines reach back hours.
    log = (tmp_path / "state/callhub.log").read_text(errors="replace")
    assert "SIP Rx udp:127.0.0.1:5060:" in log and "Allocate call 1 for handset 1" in log
    assert not re.search(r"^(?:Rx|Tx) [0-9A-F]{6}", log, re.MULTILINE)

    run.child.stdin.close()
    assert run.wait() == 0
    wait_for(lambda: not port_is_open(5060, "udp") and not port_is_open(8080, "tcp"),
             "the registrar and callhub to stop")
