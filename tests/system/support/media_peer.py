"""The media process's end of the command link, as far as the control process's tests need it: a UDP socket
on loopback that speaks the command protocol. Each datagram is one command, a unit of a big-endian 16-bit
code, a 16-bit length and that many bytes of parameter units of the same form."""

import socket
import struct

from .waiting import DEADLINE

CMD_LOG = 2
CMD_LOG_LEVEL = 7
CMD_START_SESSION = 19
TLV_LEVEL = 1
TLV_DATA = 2


def unit(tag, value=b""):
    return struct.pack(">HH", tag, len(value)) + value


def parse(datagram):
    """The code and the parameter units (tag, value) of one command."""
    code, length = struct.unpack_from(">HH", datagram)
    body, units = datagram[4:4 + length], []
    while len(body) >= 4:
        tag, size = struct.unpack_from(">HH", body)
        units.append((tag, body[4:4 + size]))
        body = body[4 + size:]
    return code, units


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

    def send(self, code, *units):
        self.socket.sendto(unit(code, b"".join(units)), self.control)

    def send_raw(self, datagram):
        self.socket.sendto(datagram, self.control)

    def close(self):
        self.socket.close()
