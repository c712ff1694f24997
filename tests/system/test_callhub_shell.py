"""callhub on its own: it starts in an empty persistent folder, keeps its settings and its start script there,
and opens the command link to a media process played by the test."""

import os
import re
import stat
import subprocess
import time

import pytest

from support.base_station import state_folder
from support.media_link import CMD_LOG, CMD_START_SESSION, TLV_DATA, TLV_LEVEL, unit
from support.processes import ROOT, command_line
from support.provisioning_servers import encrypted
from support.waiting import wait_for


@pytest.fixture
def folder(tmp_path):
    return state_folder(tmp_path)


def start(processes, folder, media, *options, log=True):
    arguments = [*(["--log", "9"] if log else []), "--media-port", media.port, *options]
    return processes.start("callhub", *arguments, cwd=folder)


def establish_session(callhub, media):
    assert media.receive() == (CMD_START_SESSION, [])
    media.send(CMD_START_SESSION)
    callhub.expect("Media session established")


def test_starts_in_an_empty_folder_and_opens_the_session(processes, folder, media):
    callhub = start(processes, folder, media, "--http-dir", ROOT / "html")
    callhub.expect("Booting")
    establish_session(callhub, media)
    assert "Could not process configuration file" not in callhub.output  # the English texts

    script = (folder / "rc.velk").read_text()
    assert "ifconfig eth1 hw ether 02:56:4B:12:34:56\n" in script
    assert script.endswith("./voxpipe --tunnel /dev/ttyS0&\n./callhub&\n")

    media.send(CMD_LOG, unit(TLV_LEVEL, b"\x00\x03"), unit(TLV_DATA, b"heard from the media process"))
    callhub.expect("heard from the media process")
    assert callhub.running


def test_a_short_datagram_leaves_the_next_command_whole(processes, folder, media):
    callhub = start(processes, folder, media)
    assert media.receive() == (CMD_START_SESSION, [])
    media.send_raw(unit(CMD_LOG, unit(TLV_DATA, b"cut"))[:5])
    media.send(CMD_LOG, unit(TLV_LEVEL, b"\x00\x01"), unit(TLV_DATA, b"whole"))
    callhub.expect("^whole")
    assert "cut" not in callhub.output


def settings_value(text, element, index=None):
    attributes = f' perm="[RW]+" idx="{index}"' if index else ' perm="[RW]+"'
    match = re.search(f"<{element}{attributes}>(.*?)</{element}>", text)
    return match and match.group(1)


def test_keeps_its_settings_across_a_restart(processes, folder, media):
    (folder / "settings.xml").write_text(
        '<?xml version="1.0"?>\n<settings><phone-settings>\n'
        '<http_port>8081</http_port><user_name idx="2">bob</user_name><telnet_enabled>on</telnet_enabled>'
        '</phone-settings></settings>\n')
    settings = folder / "settings.xml"
    callhub = start(processes, folder, media)
    establish_session(callhub, media)
    stored = wait_for(lambda: "perm=" in settings.read_text() and settings.read_text(), "the canonical settings")
    assert settings_value(stored, "http_port") == "8081"
    assert settings_value(stored, "user_name", 2) == "bob"
    assert stat.S_IMODE(settings.stat().st_mode) == 0o600
    assert "/telnet/utelnetd&\n" in wait_for(lambda: (folder / "rc.velk").read_text(), "the start script")
    instance = settings_value(stored, "user_uid", 1)
    assert instance.startswith("urn:uuid:")
    callhub.stop()

    again = start(processes, folder, media)
    again.expect("Booting")
    establish_session(again, media)
    assert settings.read_text() == stored
    assert settings_value(settings.read_text(), "user_uid", 1) == instance


def test_a_settings_file_beats_the_command_line(processes, folder, media):
    (folder / "settings.xml").write_text(
        '<?xml version="1.0"?><settings><phone-settings><http_port>8081</http_port></phone-settings></settings>')
    start(processes, folder, media, "--http-port", "9000")
    wait_for(lambda: "perm=" in (folder / "settings.xml").read_text(), "the canonical settings")
    assert settings_value((folder / "settings.xml").read_text(), "http_port") == "8081"


def test_an_encrypted_settings_file_is_read_and_stored_plain(processes, folder, media):
    plain = ('<?xml version="1.0"?><settings><phone-settings><http_port>8082</http_port>'
             '</phone-settings></settings>')
    (folder / "settings.xml").write_bytes(encrypted("02564B123456", plain))
    start(processes, folder, media)
    wait_for(lambda: "perm=" in (folder / "settings.xml").read_text(errors="replace"), "the canonical settings")
    assert settings_value((folder / "settings.xml").read_text(), "http_port") == "8082"


def test_starts_without_any_network(processes, folder, media):
    callhub = processes.start("unshare", "--net", *command_line("callhub", "--log", "9"), cwd=folder)
    callhub.expect("Booting")
    wait_for(lambda: (folder / "rc.velk").exists(), "the start script")
    wait_for(lambda: process_state(callhub.child.pid) == "S", "callhub to wait in its main loop")
    assert callhub.running


@pytest.mark.parametrize("arguments", [["--log"], ["stray", "5"], ["--http-port", "80", "--port"]])
def test_a_bad_command_line_ends_with_status_1_and_no_output(folder, arguments):
    result = subprocess.run(command_line("callhub", *arguments), cwd=folder, capture_output=True, timeout=20)
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"")
    assert not (folder / "rc.velk").exists()


def process_state(pid):
    return re.search(r"^State:\s+(\S)", open(f"/proc/{pid}/status").read(), re.MULTILINE).group(1)


def wake_ups(pid):
    """How often the process has gone to sleep and woken again. Being preempted on a busy machine doesn't count."""
    status = open(f"/proc/{pid}/status").read()
    return int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.MULTILINE).group(1))


def test_detached_it_keeps_its_standard_descriptors_on_the_null_device_and_sleeps(processes, folder, media):
    callhub = start(processes, folder, media, log=False)
    assert media.receive() == (CMD_START_SESSION, [])
    pid = callhub.child.pid
    wait_for(lambda: os.readlink(f"/proc/{pid}/fd/2") == "/dev/null", "the standard streams to be detached")
    assert [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in (0, 1, 2)] == ["/dev/null"] * 3

    before = wake_ups(pid)
    time.sleep(3)
    woken = wake_ups(pid) - before
    print(f"idle callhub woke {woken} times in 3 s")
    assert woken < 30
