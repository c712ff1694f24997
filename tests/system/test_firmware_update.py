"""callhub updates itself from a firmware file that a provisioning file names: a good file restarts it once
with the new files and version in place; a corrupt, cut or escaping file changes no version and restarts
nothing, and a damaged program record leaves the old program where it was."""

import re

import pytest

from support.base_station import state_folder
from support.media_link import NO_VOXPIPE_PORT
from support.provisioning_servers import (CONFIG_FILE_KEY, FIRMWARE_DIGEST_TEXT, HttpServer, TftpServer,
                                          firmware_record, firmware_settings, settings_file)
from support.web_base import WebBase

RESTART_STATUS = 75
MASK = "**********"


@pytest.fixture
def folder(tmp_path):
    return state_folder(tmp_path, {"rfpi.txt": "3F2A1B0C9D", "version": "9.1.70",
                                   "callhub": b"the old control program"})


def start(processes, folder, firmware_url, http):
    http.put("velk.xml", firmware_settings(firmware_url))
    (folder / "settings.xml").write_text(settings_file(setting_server=http.url("velk.xml"), pnp_delay="0",
                                                       pnp_retry="0"))
    return processes.start("callhub", "--log", "9", "--media-port", NO_VOXPIPE_PORT, cwd=folder)


GOOD = (b"VELK" + firmware_record("version", "9.1.71") + firmware_record("callhub", b"the new control program")
        + firmware_record("html/new.htm", "<p>new</p>") + firmware_record("/dev/mtd2", b"\xff" * 70000))


@pytest.mark.parametrize("transport", ["http", "tftp"])
def test_a_good_update_restarts_once_into_the_new_version(processes, folder, tmp_path, transport):
    http = HttpServer(processes, tmp_path / "http")
    if transport == "http":
        http.put("z7.bin", GOOD)
        url = http.url("z7.bin")
    else:
        TftpServer(processes, tmp_path / "tftp").put("z7.bin", GOOD)
        url = "tftp://127.0.0.1"
    callhub = start(processes, folder, url, http)
    assert callhub.wait() == RESTART_STATUS
    assert (folder / "version").read_text() == "9.1.71"
    assert (folder / "callhub").read_bytes() == b"the new control program"
    assert (folder / "html/new.htm").read_text() == "<p>new</p>"
    assert (folder / "flash/mtd2").read_bytes() == b"\xff" * 70000

    again = start(processes, folder, url, http)
    again.expect("Version 9.1.71 is already loaded on the system, skipping the update")
    again.expect("Upgrade finished with code")
    assert again.running


def corrupt(record):
    return record[:-1] + (b"0" if record[-1:] != b"0" else b"1")


FAULTY = {
    "a wrong digest": firmware_record("version", "9.1.71") + corrupt(firmware_record("a.txt", "x")),
    "a cut file": firmware_record("version", "9.1.71") + firmware_record("a.txt", "x" * 5000)[:3000],
    "a name that leaves the folder": firmware_record("version", "9.1.71") + firmware_record("../escape.txt", "x"),
    "a damaged program": firmware_record("version", "9.1.71") + corrupt(firmware_record("callhub", b"broken")),
    "an empty file": b"",
}


@pytest.mark.parametrize("fault", FAULTY)
def test_a_faulty_update_changes_no_version_and_restarts_nothing(processes, folder, tmp_path, fault):
    http = HttpServer(processes, tmp_path / "http")
    http.put("z7.bin", FAULTY[fault])
    callhub = start(processes, folder, http.url("z7.bin"), http)
    callhub.expect("Upgrade finished with code")
    callhub.expect("Software update: false")
    assert callhub.running
    assert (folder / "version").read_text() == "9.1.70"
    assert (folder / "callhub").read_bytes() == b"the old control program"
    assert not (tmp_path / "escape.txt").exists()


def stored_value(text, key):
    match = re.search(rf"<{key} [^>]*>([^<]*)</{key}>", text)
    return match and match.group(1)


def test_a_base_provisioned_with_the_settings_file_of_another_keeps_its_keys_and_still_updates(
        processes, folder, tmp_path):
    (tmp_path / "other").mkdir()
    # What the other base marks write-only it shows masked, as it does its passwords.
    other = WebBase(processes, tmp_path / "other", user_authname1=("their-name", ' perm="W"')).start()
    shown = other.get("/settings.xml", cookie=other.login()).text  # as its download page gives it
    other.callhub.stop()
    assert stored_value(shown, "firmware_digest_key") == MASK and stored_value(shown, "config_file_key") == MASK
    assert re.search(r'<user_authname perm="W" idx="1">\*{10}</user_authname>', shown)

    http = HttpServer(processes, tmp_path / "http")
    http.put("z7.bin", GOOD)
    http.put("other.xml", shown)
    http.put("firmware.xml", firmware_settings(http.url("z7.bin")))
    http.put("files.xml", f'<?xml version="1.0"?><setting-files><file url="{http.url("other.xml")}"/>'
                          f'<file url="{http.url("firmware.xml")}"/></setting-files>')
    (folder / "settings.xml").write_text(settings_file(setting_server=http.url("files.xml"), pnp_delay="0",
                                                       pnp_retry="0", http_password="own-secret",
                                                       user_authname1="own-name"))
    callhub = processes.start("callhub", "--log", "9", "--media-port", NO_VOXPIPE_PORT, cwd=folder)
    assert callhub.wait() == RESTART_STATUS
    assert (folder / "version").read_text() == "9.1.71"
    assert (folder / "callhub").read_bytes() == b"the new control program"

    stored = (folder / "settings.xml").read_text()
    assert MASK not in stored
    assert stored_value(stored, "http_password") == "own-secret"
    assert stored_value(stored, "user_authname") == "own-name"
    assert stored_value(stored, "config_file_key") == CONFIG_FILE_KEY.hex()
    assert stored_value(stored, "firmware_digest_key") == FIRMWARE_DIGEST_TEXT.decode()
