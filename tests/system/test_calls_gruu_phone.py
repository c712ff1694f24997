"""The private Kamailio of scripts/run, started from the same configuration file, with handset 1 of a base as
101 and a softphone, baresip, that registers as 102 with a GRUU (RFC 5627) and gives the GRUU as its Contact:
calls each way connect and carry speech both ways, and every request that the base sends within their
dialogs reaches the phone through its GRUU."""

import time

import pytest

from support.audio import has_tone, read_wav, sine, write_wav
from support.baresip import Baresip
from support.media_tools import Capture, tshark_fields
from support.pbx import NUMBERS, PBX_PORT, PairedBase, wait_for_registered
from support.processes import ROOT
from support.registrar import MODULES, password_lines, start_kamailio
from support.sip_peer import wait_for_udp_port
from support.waiting import wait_for

HANDSET_TONE, PHONE_TONE = 700, 1100
PHONE = ("102", "secret-102")
PHONE_SIP_PORT = 5080
SIP = f"udp.port=={PBX_PORT},sip"
TALK_SECONDS = 2


def start_run_pbx(processes, folder):
    """Kamailio with scripts/run's configuration, filled in as scripts/run fills it."""
    accounts = {NUMBERS[1][0]: NUMBERS[1][1], PHONE[0]: PHONE[1]}
    text = (ROOT / "scripts/lib/pbx.cfg").read_text()
    text = text.replace("@PORT@", str(PBX_PORT)).replace("@MODULES@", str(MODULES))
    config = folder / "pbx.cfg"
    config.write_text(text.replace("@PASSWORDS@", password_lines(accounts)))
    pbx = start_kamailio(processes, config)
    wait_for_udp_port(PBX_PORT)
    return pbx


def handset_calls(base, phone):
    base.console(f"dial 1 {PHONE[0]}", f"^handset 1: dialling {PHONE[0]}$")
    phone.event("CALL_INCOMING")
    phone.command("accept")
    base.shows("^handset 1: connected$")


def phone_calls(base, phone):
    phone.command("dial", f"sip:{NUMBERS[1][0]}@127.0.0.1")
    base.shows(rf'^handset 1: ringing, {PHONE[0]} "')
    base.console("answer 1", "^handset 1: connected$")


@pytest.mark.parametrize("caller", [handset_calls, phone_calls], ids=["handset-calls", "phone-calls"])
def test_a_phone_registered_with_a_gruu_talks_with_a_handset(processes, tmp_path, caller):
    pbx = start_run_pbx(processes, tmp_path)
    capture = Capture(processes, tmp_path, PBX_PORT)
    base = PairedBase(processes, tmp_path, pbx, numbers={1: NUMBERS[1]})
    source = tmp_path / "phone-tone.wav"
    write_wav(source, sine(PHONE_TONE, 60))
    phone = Baresip(processes, tmp_path, PHONE[0], PHONE[1], f"127.0.0.1:{PBX_PORT}", source,
                    sip_port=PHONE_SIP_PORT, gruu=True)
    wait_for_registered(pbx, PHONE[0])

    caller(base, phone)
    phone.event("CALL_ESTABLISHED")
    tone = tmp_path / "handset-tone.wav"
    write_wav(tone, sine(HANDSET_TONE, 6))
    base.console(f"record 1 {tmp_path / 'heard.wav'}", "^handset 1: recording")
    base.console(f"say 1 {tone}", "^handset 1: saying")
    time.sleep(TALK_SECONDS)  # the tones play on their own clocks while the call stands
    base.console("hangup 1", "^handset 1: hanging up$")
    base.shows("^handset 1: idle$")
    phone.event("CALL_CLOSED")

    written = capture.stop(SIP, 'sip.CSeq.method == "BYE" && sip.Status-Code == 200')
    sent_by_base = tshark_fields(written, SIP, f'udp.dstport == {PBX_PORT} && udp.srcport != {PHONE_SIP_PORT} && '
                                               '(sip.Method == "ACK" || sip.Method == "BYE")', "sip.Request-Line")
    assert sent_by_base, "the base sent no request within the dialog"
    for (line,) in sent_by_base:
        assert ";gr=" in line, f"{line} is not addressed to the phone's GRUU"

    wait_for((tmp_path / "heard.wav").exists, "heard.wav to be written")
    assert has_tone(read_wav(tmp_path / "heard.wav"), PHONE_TONE, others=(HANDSET_TONE,)), \
        "handset 1 does not hear the phone"
    assert has_tone(phone.recorded("dec")[-1], HANDSET_TONE, others=(PHONE_TONE,)), \
        "the phone does not hear handset 1"
