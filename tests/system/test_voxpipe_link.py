"""voxpipe's command link: the session start, the sender test and the command line."""

import os
import subprocess

import pytest

from support.board import connect, start_voxpipe
from support.media_link import (CMD_LOOP_TEST, CMD_START_SESSION, CMD_TIME_DIFF, TLV_RECEIVED, TLV_TIMEDIFF,
                                MediaLink, command, unit)
from support.network import ip
from support.processes import command_line


def test_a_session_start_makes_its_sender_the_control_address(processes, tmp_path):
    voxpipe = start_voxpipe(processes, tmp_path)
    first = connect(voxpipe)
    first.send(CMD_LOOP_TEST)
    assert first.expect(CMD_LOOP_TEST).short(TLV_RECEIVED) == 0  # there is no slot device

    second = MediaLink()
    second.start_session()
    first.expect_log("Start session 127.0.0.1:%d" % second.socket.getsockname()[1])
    first.send(CMD_LOOP_TEST)
    assert second.receive(1) is None
    second.expect_log("Discard command for 127.0.0.1:%d from source 127.0.0.1:%d"
                      % (second.socket.getsockname()[1], first.socket.getsockname()[1]))


def test_each_datagram_stands_alone(processes, tmp_path):
    voxpipe = start_voxpipe(processes, tmp_path)
    link = connect(voxpipe)
    whole = command(CMD_LOOP_TEST)
    link.send_raw(whole[:3])
    link.send_raw(unit(CMD_TIME_DIFF, b"\x00\x14\x00\x04\x00"))  # its parameter is cut short
    link.send_raw(whole + command(CMD_START_SESSION))
    answer = link.expect(CMD_LOOP_TEST)
    assert answer.short(TLV_RECEIVED) == 0
    assert link.receive(1) is None, "the bytes after the first command were taken as a command"
    link.expect_log("Short command of 3 bytes")


def test_with_debug_only_loopback_and_the_named_host_may_start_a_session(processes, tmp_path):
    for host in ("192.0.2.1", "192.0.2.2"):  # addresses of this machine that are not loopback
        ip(f"addr add {host}/32 dev lo")
    voxpipe = start_voxpipe(processes, tmp_path, "--debug", "--dest-ip", "192.0.2.2")
    link = connect(voxpipe)

    stranger = MediaLink(local=("192.0.2.1", 0))
    stranger.send(CMD_START_SESSION)
    assert stranger.receive(1) is None
    link.expect_log("Refuse session from 192.0.2.1")

    named = MediaLink(local=("192.0.2.2", 0))
    named.voxpipe = ("192.0.2.1", named.voxpipe[1])  # any address of ours reaches the command socket
    named.start_session()
    named.send(CMD_LOOP_TEST)
    assert named.expect(CMD_LOOP_TEST).short(TLV_RECEIVED) == 0


@pytest.mark.parametrize("words, status, output", [
    (["--version"], 0, "Version: 3151\n"),
    (["--bogus", "--version", "--bogus"], 0, "Version: 3151\n"),
    (["--log"], 1, ""),
    (["--port", "1300", "--bogus"], 1, ""),
])
def test_the_command_line_ends_early_for_the_version_and_for_an_unknown_word(words, status, output):
    result = subprocess.run(command_line("voxpipe", *words), capture_output=True, text=True, timeout=20)
    assert (result.returncode, result.stderr) == (status, output)


def test_a_command_port_in_use_ends_the_process_with_a_message(processes, tmp_path):
    first = start_voxpipe(processes, tmp_path)
    connect(first)
    second = start_voxpipe(processes, tmp_path)
    assert second.wait() != 0
    assert "command socket" in second.output


def test_the_time_difference_is_taken(processes, tmp_path):
    link = connect(start_voxpipe(processes, tmp_path))
    link.send(CMD_TIME_DIFF, unit(TLV_TIMEDIFF, (-3600).to_bytes(4, "big", signed=True)))
    link.send(CMD_LOOP_TEST)
    link.expect(CMD_LOOP_TEST)


def test_without_a_log_the_standard_streams_go_to_the_null_device(processes, tmp_path):
    voxpipe = processes.start("voxpipe", "--tdm", tmp_path / "kvt")
    MediaLink().start_session()
    assert [os.readlink(f"/proc/{voxpipe.child.pid}/fd/{fd}") for fd in range(3)] == ["/dev/null"] * 3
