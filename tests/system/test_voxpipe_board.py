"""voxpipe on the simulated board: the driver's requests, the loop test, the radio line, and an idle
process that sleeps."""

import time

from support.board import Board, connect, start_voxpipe, wake_ups
from support.media_link import (CMD_LOOP_TEST, CMD_RESET_BASE, CMD_TUNNEL, TLV_DATA, TLV_DEVICE_DATA,
                                TLV_RECEIVED, TLV_RESET, short, unit)


def start(processes, folder):
    board = Board(processes, folder)
    voxpipe = start_voxpipe(processes, folder, board=board)
    return board, voxpipe, connect(voxpipe)


def test_the_loop_test_passes_on_an_echoing_slot_and_fails_in_time_on_a_dead_one(processes, tmp_path):
    board, _, link = start(processes, tmp_path)
    board.run("echo 0 on", "slot 0: echo on")
    link.send(CMD_LOOP_TEST)
    assert link.expect(CMD_LOOP_TEST).short(TLV_RECEIVED) == 1

    board.run("dead 0 on", "slot 0: dead on")
    started = time.monotonic()
    link.send(CMD_LOOP_TEST)
    assert link.expect(CMD_LOOP_TEST).short(TLV_RECEIVED) == 0
    assert time.monotonic() - started < 5


def test_the_reset_pin_is_read_through_the_driver(processes, tmp_path):
    board, _, link = start(processes, tmp_path)
    board.run("pin 1", "reset pin 1")
    link.send(CMD_RESET_BASE, short(TLV_RESET, 3))
    answer = link.expect(CMD_RESET_BASE)
    assert (answer.short(TLV_RESET), answer.short(TLV_DEVICE_DATA)) == (3, 1)
    board.process.expect("slot 0: request 3")

    link.send(CMD_RESET_BASE, short(TLV_RESET, 0))  # restarts the radio module, without an answer
    board.process.expect("slot 0: request 0")
    assert link.receive(0.5) is None


def test_the_radio_line_carries_bytes_both_ways(processes, tmp_path):
    board, _, link = start(processes, tmp_path)
    board.run("radio-send 10020304", "radio: sent 4 bytes")
    assert link.expect(CMD_TUNNEL).get(TLV_DATA) == bytes.fromhex("10020304")

    link.send(CMD_TUNNEL, unit(TLV_DEVICE_DATA, b"\x66\x11\x01"), unit(TLV_DEVICE_DATA, b"\x22"))
    board.run("radio-expect 4", "radio: 4 bytes received")
    board.run(f"radio-save {tmp_path / 'radio.bin'}", "radio: saved 4 bytes")
    assert (tmp_path / "radio.bin").read_bytes() == b"\x66\x11\x01\x22"


def test_the_radio_line_loses_nothing_when_the_module_reads_late(processes, tmp_path):
    board, _, link = start(processes, tmp_path)
    board.run("radio-hold on", "radio: hold on")
    frames = [bytes([n]) * 1000 for n in range(48)]
    for frame in frames:
        link.send(CMD_TUNNEL, unit(TLV_DEVICE_DATA, frame))

    board.run("radio-hold off", "radio: hold off")
    board.run(f"radio-expect {len(frames) * 1000}", f"radio: {len(frames) * 1000} bytes received")
    board.run(f"radio-save {tmp_path / 'radio.bin'}", "radio: saved")
    assert (tmp_path / "radio.bin").read_bytes() == b"".join(frames)
    assert not [line for line in link.logs if "Could not write" in line]


def test_an_idle_voxpipe_does_not_wake(processes, tmp_path):
    board, voxpipe, link = start(processes, tmp_path)
    link.send(CMD_LOOP_TEST)
    link.expect(CMD_LOOP_TEST)

    before = wake_ups(voxpipe)
    time.sleep(3)  # the span over which nothing may happen
    woken = wake_ups(voxpipe) - before
    print(f"voxpipe woke {woken} times in 3 s while idle")
    assert woken <= 1


def test_the_board_console_answers_every_line(processes, tmp_path):
    board = Board(processes, tmp_path)
    for line, answer in [("help", "^commands: help, quit, slot-say SLOT FILE.wav, "),
                         ("slot-say 7 x.wav", "^bad slot 7: slots are 0 to 3$"),
                         ("slot-say 1 missing.wav", "^cannot read missing.wav$|^missing.wav is no WAV file$"),
                         ("echo 1 maybe", "^echo takes on or off$"),
                         ("slot-record 1", "^usage: slot-record SLOT FILE.wav"),
                         ("frobnicate", "^unknown command frobnicate: try help$"),
                         ("quit", "^bye$")]:
        board.run(line, answer)
    assert board.process.wait() == 0
