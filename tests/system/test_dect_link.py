"""callhub, voxpipe and the simulated radio module: the module is reset and asks for its firmware, learns
its identity and the time, registers handsets, and loads images for itself and its handsets through the
tunnel."""

import datetime
import os

from support.base_station import BaseStation, settings_xml
from support.waiting import wait_for


def test_the_module_is_reset_told_its_identity_and_the_time_and_registers_a_handset(processes, tmp_path):
    base = BaseStation(processes, tmp_path, {"rfpi.txt": "0102030405\n"})
    base.shows("^slot 0: request 0$")
    base.shows("^radio: asking for firmware FTCL-SIM-1.0$")
    base.shows("^radio: no new firmware$")  # no image is held
    base.shows(r"^radio: time 20\d\d-\d\d-\d\d \d\d:\d\d:\d\d$")
    base.shows("^radio: rfpi 0102030405$")  # the file beats the module
    base.shows("^radio: base pin set$")
    base.logs("Rx 1016020000")  # no handset registered yet
    base.logs("Tx 20160100")
    assert "DCM did not response" not in base.callhub.output

    base.console("pair 1", "^handset 1: registered, IPUI 027A4D1001$")
    base.logs("Tx 20E1024701")  # the question for its IPUI
    settings = base.state / "settings.xml"
    wait_for(lambda: settings.exists() and "027A4D1001" in settings.read_text(errors="replace"),
             "callhub to bind the handset's IPUI to an identity")

    # The base PIN is traced without its digits.
    assert "E10533" + "7294".encode().hex().upper() not in base.callhub.output
    assert "E10533<hidden>" in base.callhub.output


def test_a_half_hour_zone_of_its_own_puts_the_handsets_clock_half_an_hour_off_utc(processes, tmp_path):
    # India's +5:30 as the time page takes it: in seconds, as its labels say.
    base = BaseStation(processes, tmp_path, {"settings.xml": settings_xml(
        "<zone_id>0</zone_id><gmt_offset>19800</gmt_offset><dst_offset>0</dst_offset>")})
    told = base.shows(r"^radio: time (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)$").group(1)
    utc = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    offset = datetime.datetime.strptime(told, "%Y-%m-%d %H:%M:%S") - utc
    assert abs(offset - datetime.timedelta(hours=5, minutes=30)) < datetime.timedelta(seconds=30)


def test_firmware_for_the_module_and_two_handsets_arrives_whole(processes, tmp_path):
    # The handsets' image ends exactly on a block of 128 bytes, the module's in the middle of one.
    module_image, handset_image = os.urandom(1000), os.urandom(768)
    base = BaseStation(processes, tmp_path, {
        "base.txt": "FTCL-SIM-2.0\n", "base.bin": module_image,
        "handset.txt": "PTCL-SIM-2.0\n", "handset.bin": handset_image,
    })
    base.shows("^radio: loading firmware, 1000 bytes$")
    base.shows("^radio: firmware loaded, 1000 bytes$")
    assert (tmp_path / "firmware-module.bin").read_bytes() == module_image
    base.logs("DECT software update finished")
    base.shows(r"^radio: time ")

    base.console("pair 1", "^handset 1: registered")
    base.console("pair 2", "^handset 2: registered")
    base.console("upgrade 1", "^handset 1: asking for firmware PTCL-SIM-1.0$")
    base.console("upgrade 2", "^handset 2: asking for firmware PTCL-SIM-1.0$")
    output = base.board.process
    wait_for(lambda: all(f"handset {n}: firmware loaded, 768 bytes" in output.output for n in (1, 2)),
             "both handsets to load their firmware")
    for n in (1, 2):
        assert (tmp_path / f"firmware-handset-{n}.bin").read_bytes() == handset_image
    assert "Sequence repetition" not in base.callhub.output


def test_the_console_says_what_is_wrong_with_a_handset_command(processes, tmp_path):
    base = BaseStation(processes, tmp_path)
    for line, answer in [("pair 0", "^bad handset 0: handsets are 1 to 9$"),
                         ("pair 10", "^bad handset 10: handsets are 1 to 9$"),
                         ("dial 1", "^usage: dial HANDSET NUMBER"),
                         ("dial 1 102", "^handset 1: not registered$"),
                         ("answer 2", "^handset 2: nothing to answer$"),
                         ("hangup 3", "^handset 3: idle$"),
                         ("key 1 55", "^key takes one character$"),
                         ("key 1 5", "^handset 1: not in a call$"),
                         ("ring 1", "^unknown command ring: try help$")]:
        base.console(line, answer)
