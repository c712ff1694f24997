"""callhub provisions itself from real servers: a chain of files over HTTP and TFTP, one of them encrypted,
whose settings and markings it keeps across a restart; and with no server answering, the phone still starts."""

import re
import stat

import pytest

from support.base_station import state_folder
from support.media_link import NO_VOXPIPE_PORT
from support.provisioning_servers import (HttpServer, TftpServer, encrypted, file_list, settings_file)

MAC = "02564B123456"


@pytest.fixture
def folder(tmp_path):
    return state_folder(tmp_path, {"rfpi.txt": "3F2A1B0C9D"})  # through the factory already


def provisioned_by(folder, url, **more):
    (folder / "settings.xml").write_text(settings_file(setting_server=url, pnp_delay="0", **more))


def start(processes, folder):
    return processes.start("callhub", "--log", "9", "--media-port", NO_VOXPIPE_PORT, cwd=folder)


def stored_value(folder, name, index=None):
    attributes = f' perm="([RW]+)" idx="{index}"' if index else ' perm="([RW]+)"'
    match = re.search(f"<{name}{attributes}>(.*?)</{name}>", (folder / "settings.xml").read_text())
    return match and match.groups()


def test_a_chain_of_files_is_applied_and_kept_across_a_restart(processes, folder, tmp_path):
    http = HttpServer(processes, tmp_path / "http")
    tftp = TftpServer(processes, tmp_path / "tftp")
    http.put("start.xml", file_list(http.url("{mac}.xml"), http.url("start.xml"), http.url("secret.bin"),
                                    "tftp://127.0.0.1/z7/line.xml"))
    http.put(f"{MAC}.xml", settings_file(base_name=("Front office", ' perm="R"'),
                                         user_name=("alice", ' idx="1"')))
    http.put("secret.bin", encrypted(MAC, settings_file(tr69_password="s3cret")))
    tftp.put("z7/line.xml", settings_file(user_host=("pbx.example", ' idx="1"')))
    provisioned_by(folder, http.url("start.xml"))

    callhub = start(processes, folder)
    callhub.expect("Received encrypted file")
    callhub.expect("^Start$")
    assert http.requests() == ["/start.xml", f"/{MAC}.xml", "/secret.bin"]
    assert "Downloaded file tftp://127.0.0.1/z7/line.xml" in callhub.output
    assert stored_value(folder, "base_name") == ("R", "Front office")
    assert stored_value(folder, "user_name", 1) == ("RW", "alice")
    assert stored_value(folder, "tr69_password") == ("RW", "s3cret")
    assert stored_value(folder, "user_host", 1) == ("RW", "pbx.example")
    assert stat.S_IMODE((folder / "settings.xml").stat().st_mode) == 0o600
    callhub.stop()
    http.process.stop()

    kept = (folder / "settings.xml").read_text()
    again = start(processes, folder)
    again.expect("Downloading .*start.xml failed")
    again.expect("^Start$")
    assert (folder / "settings.xml").read_text() == kept


def test_the_phone_starts_when_no_server_answers(processes, folder):
    provisioned_by(folder, "http://127.0.0.1:8089/velk.xml", pnp_retry="1")
    callhub = start(processes, folder)
    callhub.expect(r"Downloading http://127.0.0.1:8089/velk.xml failed with code \d+")
    callhub.expect("^Start$")
    callhub.expect("PnP: Starting to download files")  # and tries again
    assert len(re.findall("^Start$", callhub.output, re.M)) == 1
