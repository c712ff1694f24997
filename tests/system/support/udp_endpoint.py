"""A UDP socket on loopback that keeps what it receives and sends from a thread of its own, both in the
background: the common part of the tests' RTP and SRTP peers."""

import socket
import threading

RECEIVE_POLL_S = 0.1  # how soon the receiver notices that it must stop
LARGEST_DATAGRAM = 2048


class LoopbackUdp:
    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.address = self.socket.getsockname()
        self.port = self.address[1]
        self._stop = threading.Event()
        self._receiver = threading.Thread(target=self._receive, daemon=True)
        self._receiver.start()
        self._sender = None

    def _keep(self, datagram):
        """Called on the receiver's thread for each datagram that comes."""
        raise NotImplementedError

    def _receive(self):
        self.socket.settimeout(RECEIVE_POLL_S)
        while not self._stop.is_set():
            try:
                datagram, _ = self.socket.recvfrom(LARGEST_DATAGRAM)
            except socket.timeout:
                continue
            except OSError:
                return
            self._keep(datagram)

    def _stopping(self):
        return self._stop.is_set()

    def _send_in_background(self, run):
        self._sender = threading.Thread(target=run, daemon=True)
        self._sender.start()

    def close(self):
        self._stop.set()
        if self._sender:
            self._sender.join()
        self._receiver.join()
        self.socket.close()
