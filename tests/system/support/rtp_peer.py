"""A plain RTP endpoint on loopback with PCMU, written for the tests: it sends a stream in real time and
keeps what it receives."""

import struct
import threading
import time

from .audio import ulaw_decode, ulaw_encode
from .udp_endpoint import LoopbackUdp
from .waiting import DEADLINE, wait_for

PACKET_SAMPLES = 160  # 20 ms


class RtpPeer(LoopbackUdp):
    def __init__(self):
        self.packets = []
        self._lock = threading.Lock()
        super().__init__()

    def _keep(self, datagram):
        with self._lock:
            self.packets.append(datagram)

    def received(self):
        with self._lock:
            return list(self.packets)

    def forget(self):
        with self._lock:
            self.packets.clear()

    def wait_for_packets(self, count, timeout=DEADLINE):
        wait_for(lambda: len(self.received()) >= count, f"{count} RTP packets", timeout)
        return self.received()

    def audio(self, packets=None):
        """The PCMU samples of the packets, in order of arrival."""
        samples = []
        for packet in packets if packets is not None else self.received():
            if len(packet) > 12 and packet[1] & 0x7F == 0:
                samples += [ulaw_decode(b) for b in packet[12:]]
        return samples

    def send_stream(self, destination, samples, ssrc=0x1234):
        """Sends the samples as PCMU in 20 ms packets, paced as a real peer does, in the background."""
        def run():
            start = time.monotonic()
            for index, at in enumerate(range(0, len(samples) - PACKET_SAMPLES + 1, PACKET_SAMPLES)):
                if self._stopping():
                    return
                header = struct.pack(">BBHII", 0x80, 0, index & 0xFFFF, at, ssrc)
                payload = bytes(ulaw_encode(s) for s in samples[at:at + PACKET_SAMPLES])
                self.socket.sendto(header + payload, destination)
                time.sleep(max(0.0, start + (index + 1) * 0.02 - time.monotonic()))

        self._send_in_background(run)
