"""The media process's end of the command link, as far as the control process's tests need it: a UDP socket
on loopback that speaks the command protocol of media_link."""

import socket
import struct

from .media_link import parameters, unit
from .waiting import DEADLINE


def parse(datagram):
    """The code and the parameter units (tag, value) of one command."""
    code, length = struct.unpack_from(">HH", datagram)
    return code, parameters(datagram[4:4 + length])


class MediaPeer:
    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(DEADLINE)
        self.port = self.socket.getsockname()[1]
        self.control = None  # where the control process's commands come from

    def receive(self):
        """The next command: its code and parameters."""
        datagram, self.control = self.socket.recvfrom(65536)
        return parse(datagram)

    def expect(self, code):
        """The parameters (tag -> value) of the next command with that code; those before it pass by."""
        while True:
            received, units = self.receive()
            if received == code:
                return dict(units)

    def send(self, code, *units):
        self.socket.sendto(unit(code, b"".join(units)), self.control)

    def send_raw(self, datagram):
        self.socket.sendto(datagram, self.control)

    def close(self):
        self.socket.close()
