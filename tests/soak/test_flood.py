"""A handset-to-handset call stands while Python senders flood the base's SIP port and the call's RTP ports with
junk datagrams and its web port with junk requests. Each handset keeps hearing the other's tone, in the
recordings, and both identities refresh their registrations on time, in the registrar's log."""

import os
import re
import socket
import threading
import time

from support.audio import has_tone, read_wav, sine, write_wav
from support.pbx import PairedBase, start_pbx
from support.processes import run
from support.waiting import wait_for

CALLER_TONE, CALLEE_TONE = 700, 1300
SIP_PORT = 5070
EXPIRY_S = 20  # refreshed every 10 s
FLOOD_S = 25
WINDOW_S = 0.5
RATE = 8000
HEARD_SHARE = 0.9  # of the half seconds of the call in which each side must hear the other's tone
SIP_JUNK = [b"\x00" * 40, b"INVITE sip:x SIP/2.0\r\nVia: junk\r\n\r\n", b"SIP/2.0 200 OK\r\nCSeq: x\r\n\r\n",
            b"REGISTER sip:127.0.0.1 SIP/2.0\r\nContent-Length: 99999\r\n\r\n", os.urandom(1400)]
WEB_JUNK = [b"GET /" + b"A" * 3000 + b" HTTP/1.1\r\n\r\n", b"\x16\x03\x01\x02\x00" + os.urandom(200),
            b"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nxx", b"GARBAGE\r\n\r\n"]


def bound_ports(program, protocol):
    """The local ports of a program's sockets of "udp" or "tcp" (listening)."""
    lines = run("ss", "-Hanp", f"--{protocol}", *(["state", "listening"] if protocol == "tcp" else []))
    return {int(match) for line in lines.splitlines() if f'"{program}"' in line
            for match in re.findall(r":(\d+)\s+\S+:(?:\*|\d+)\s+users:", line)}


class Flood:
    """Senders, each in a thread of its own, until `stop`; counts what each sent."""

    def __init__(self, sip_port, rtp_ports, web_ports):
        self.sent = {"SIP datagrams": 0, "RTP datagrams": 0, "web requests": 0}
        self._stopping = threading.Event()
        self._threads = [threading.Thread(target=self._datagrams, args=("SIP datagrams", [sip_port], SIP_JUNK)),
                         threading.Thread(target=self._datagrams, args=("RTP datagrams", rtp_ports, None)),
                         threading.Thread(target=self._requests, args=(web_ports,))]

    def __enter__(self):
        self.started = time.monotonic()
        for thread in self._threads:
            thread.start()
        return self

    def __exit__(self, *_):
        self._stopping.set()
        for thread in self._threads:
            thread.join()
        self.seconds = time.monotonic() - self.started

    def _datagrams(self, name, ports, junk):
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        n = 0
        while not self._stopping.is_set():
            for port in ports:
                # RTP-like junk: version 2, a stranger's SSRC, any sequence and payload.
                data = junk[n % len(junk)] if junk else bytes([0x80, n % 128]) + os.urandom(170)
                try:
                    sender.sendto(data, ("127.0.0.1", port))
                    self.sent[name] += 1
                except OSError:
                    pass
                n += 1
            if n % 64 == 0:
                time.sleep(0.001)

    def _requests(self, ports):
        n = 0
        while not self._stopping.is_set():
            for port in ports:
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=1) as connection:
                        connection.sendall(WEB_JUNK[n % len(WEB_JUNK)])
                        self.sent["web requests"] += 1
                except OSError:
                    pass
                n += 1


def heard_share(path, tone, other):
    samples = read_wav(path)[RATE:]  # the first second: the tone and the jitter buffer start
    window = int(WINDOW_S * RATE)
    windows = [samples[at:at + window] for at in range(0, len(samples) - window, window)]
    return sum(has_tone(chunk, tone, others=(other,)) for chunk in windows) / max(1, len(windows))


def test_a_call_keeps_its_audio_and_the_identities_their_registrations_under_a_flood(processes, tmp_path,
                                                                                     figures):
    pbx = start_pbx(processes, tmp_path, min_expires=1)
    expiry = "".join(f'<user_expiry idx="{index}">{EXPIRY_S}</user_expiry>' for index in (1, 2))
    base = PairedBase(processes, tmp_path, pbx, extra=f"<sip_port>{SIP_PORT}</sip_port>{expiry}")
    pbx.registered = []
    watching = threading.Event()

    def watch_registrar():
        seen = 0
        while not watching.is_set():
            found = re.findall(r"REGISTERED (\S+)\n", pbx.output)
            pbx.registered += [(time.monotonic(), user) for user in found[seen:]]
            seen = len(found)
            time.sleep(0.1)

    watcher = threading.Thread(target=watch_registrar)
    watcher.start()
    try:
        before = bound_ports("voxpipe", "udp")
        base.console("dial 1 102", "^handset 1: dialling 102$")
        base.shows(r"^handset 2: ringing")
        base.console("answer 2", "^handset 2: connected$")
        base.shows("^handset 1: connected$")
        wait_for(lambda: bound_ports("voxpipe", "udp") - before, "the call's RTP ports")
        rtp_ports = sorted(bound_ports("voxpipe", "udp") - before)
        web_ports = sorted(bound_ports("callhub", "tcp"))
        assert web_ports, "callhub listens on no TCP port"

        seconds = FLOOD_S + 4
        for handset, frequency in ((1, CALLER_TONE), (2, CALLEE_TONE)):
            write_wav(tmp_path / f"tone{handset}.wav", sine(frequency, seconds + 2))
        for handset in (1, 2):
            base.console(f"record {handset} {tmp_path / f'heard{handset}.wav'}", f"^handset {handset}: recording")
        for handset in (1, 2):
            base.console(f"say {handset} {tmp_path / f'tone{handset}.wav'}", f"^handset {handset}: saying")
        time.sleep(2)
        flood_start = time.monotonic()
        with Flood(SIP_PORT, rtp_ports, web_ports) as flood:
            time.sleep(FLOOD_S)
        time.sleep(2)
        base.console("hangup 1", "^handset 1: hanging up$")
        base.shows("^handset 2: idle$")
    finally:
        watching.set()
        watcher.join()
    wait_for(lambda: all((tmp_path / f"heard{handset}.wav").exists() for handset in (1, 2)),
             "both recordings to be written")

    figures["flood s"] = round(flood.seconds, 1)
    for name, count in flood.sent.items():
        figures[f"{name} per s"] = round(count / flood.seconds)
    figures["RTP ports flooded"] = rtp_ports
    figures["web ports flooded"] = web_ports
    heard_by_2 = heard_share(tmp_path / "heard2.wav", CALLER_TONE, CALLEE_TONE)
    heard_by_1 = heard_share(tmp_path / "heard1.wav", CALLEE_TONE, CALLER_TONE)
    figures["share of half seconds with the tone, handset 1"] = round(heard_by_1, 3)
    figures["share of half seconds with the tone, handset 2"] = round(heard_by_2, 3)
    flood_end = flood_start + flood.seconds
    for user in ("101", "102"):
        moments = [moment for moment, who in pbx.registered if who == user]
        # Every stretch between two registrations that overlaps the flood, and the one still open at its end.
        gaps = [later - earlier for earlier, later in zip(moments, moments[1:] + [flood_end])
                if later >= flood_start and earlier <= flood_end]
        figures[f"{user} refreshes during the flood"] = sum(flood_start <= moment <= flood_end for moment in moments)
        figures[f"{user} longest stretch without a registration s"] = round(max(gaps, default=0), 1)
        assert figures[f"{user} refreshes during the flood"] >= 2, user
        assert max(gaps) < EXPIRY_S, user
    assert heard_by_1 >= HEARD_SHARE and heard_by_2 >= HEARD_SHARE
    assert base.base.callhub.running and base.base.voxpipe.running
