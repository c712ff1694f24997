"""callhub's TFTP client against dnsmasq's TFTP server, for files of no, one and many blocks."""

import pytest

from support.download_peers import drive, make_file, md5_of, start_dnsmasq, transfers

SIZES = {"empty.cfg": 0, "one.cfg": 512, "firmware.bin": 3_000_000}


@pytest.fixture
def files(processes, tmp_path):
    root = tmp_path / "tftp"
    root.mkdir()
    for name, size in SIZES.items():
        make_file(root / name, size)
    start_dnsmasq(processes, "--host-record=boot.example.com,127.0.0.1", tftp_root=root)
    return root


@pytest.mark.parametrize("form", ["tftp", "tftp-stream"])
def test_files_arrive_whole_in_either_form(files, form):
    words = [word for name in SIZES for word in (form, "127.0.0.1", name)]
    done = transfers(drive(*words))
    assert [(t["code"], int(t["length"]), t["md5"]) for t in done] == [
        ("200", size, md5_of(files / name)) for name, size in SIZES.items()]


def test_a_name_resolves_and_a_missing_file_fails(files):
    done = transfers(drive("--dns", "127.0.0.1", "tftp", "boot.example.com:69", "one.cfg",
                           "tftp", "127.0.0.1", "missing.cfg"))
    assert [(t["code"], int(t["length"])) for t in done] == [("200", 512), ("404", 0)]
