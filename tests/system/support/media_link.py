"""The control process's end of the command link, written afresh for the tests: it speaks to voxpipe as
callhub does. A command is a unit of 16-bit big-endian tag and length, whose value is a list of such units."""

import socket
import struct
import time

from .waiting import DEADLINE

CMD_LOG, CMD_END, CMD_PORT_READY, CMD_LOG_LEVEL, CMD_TUNNEL = 2, 4, 6, 7, 8
CMD_SEND_DTMF, CMD_RESET_BASE, CMD_PLAYBACK_TONE, CMD_TIME_DIFF, CMD_RTCP_REPORT = 10, 11, 12, 13, 14
CMD_TUNNEL_RTP, CMD_SETUP_PORT, CMD_SETUP_RTP, CMD_SETUP_DEVICE, CMD_START_SESSION = 15, 16, 17, 18, 19
CMD_DUMP_STATE, CMD_LOOP_TEST = 20, 21

TLV_LEVEL, TLV_DATA, TLV_EXTRA, TLV_CALL, TLV_RTP_ADDRESS, TLV_SEND_CODEC = 1, 2, 3, 4, 5, 6
TLV_RECEIVED, TLV_SENT, TLV_PORT_START, TLV_PORT_END, TLV_RTP, TLV_RTCP = 9, 10, 11, 12, 13, 14
TLV_DEVICE_DATA, TLV_CODEC_MAP, TLV_PTIME, TLV_TDM_SLOT, TLV_DTMF, TLV_TIMEDIFF = 15, 16, 17, 18, 19, 20
TLV_RTCP_XR, TLV_CALL_ID, TLV_REMOTE_KEY, TLV_LOCAL_KEY, TLV_TAG_LENGTH = 21, 22, 23, 24, 25
TLV_RTCP_ADDRESS, TLV_RESET, TLV_TONE, TLV_TONE_TABLE, TLV_MKI, TLV_TOS = 26, 27, 28, 29, 30, 31

VOXPIPE_PORT = 1298
NO_VOXPIPE_PORT = 1399  # where no voxpipe listens, for a callhub whose test needs no media


def unit(tag, value=b""):
    return struct.pack(">HH", tag, len(value)) + value


def short(tag, number):
    return unit(tag, struct.pack(">H", number & 0xFFFF))


def char(tag, number):
    return unit(tag, bytes([number & 0xFF]))


def address(tag, host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    return unit(tag, struct.pack(">H", port) + socket.inet_pton(family, host))


def command(code, *units):
    return unit(code, b"".join(units))


def parameters(value):
    """The parameter units of a command value, as (tag, value) pairs in order."""
    units, at = [], 0
    while at + 4 <= len(value):
        tag, length = struct.unpack_from(">HH", value, at)
        if at + 4 + length > len(value):
            break
        units.append((tag, value[at + 4:at + 4 + length]))
        at += 4 + length
    return units


class Received:
    def __init__(self, code, value):
        self.code = code
        self.units = parameters(value)

    def get(self, tag, default=None):
        found = [value for unit_tag, value in self.units if unit_tag == tag]
        return found[-1] if found else default

    def short(self, tag):
        return int.from_bytes(self.get(tag, b""), "big")


class MediaLink:
    """A UDP socket on loopback that has started a session with voxpipe."""

    def __init__(self, port=VOXPIPE_PORT, local=("127.0.0.1", 0)):
        self.voxpipe = (local[0] if local[0] != "0.0.0.0" else "127.0.0.1", port)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(local)
        self.logs = []

    def send(self, code, *units):
        self.send_raw(command(code, *units))

    def send_raw(self, datagram):
        self.socket.sendto(datagram, self.voxpipe)

    def receive(self, timeout):
        """The next command, or None when none came in time. Log lines are kept aside."""
        end = time.monotonic() + timeout
        while (left := end - time.monotonic()) > 0:
            self.socket.settimeout(left)
            try:
                datagram, _ = self.socket.recvfrom(70000)
            except socket.timeout:
                return None
            code, length = struct.unpack_from(">HH", datagram)
            received = Received(code, datagram[4:4 + length])
            if code == CMD_LOG:
                self.logs.append(received.get(TLV_DATA, b"").decode(errors="replace"))
                continue
            return received
        return None

    def expect(self, code, timeout=DEADLINE):
        """Waits for a command of this code; others that come first are dropped."""
        end = time.monotonic() + timeout
        while (left := end - time.monotonic()) > 0:
            received = self.receive(left)
            if received and received.code == code:
                return received
        raise AssertionError(f"waited {timeout} s for command {code}; log: {self.logs[-10:]}")

    def expect_log(self, text, timeout=DEADLINE):
        end = time.monotonic() + timeout
        while not any(text in line for line in self.logs):
            left = end - time.monotonic()
            assert left > 0, f"waited {timeout} s for the log line {text!r}; log: {self.logs[-10:]}"
            self.receive(min(left, 0.5))

    def start_session(self, timeout=DEADLINE):
        """Repeats the session start, as callhub does, until voxpipe answers."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.send(CMD_START_SESSION)
            if self.receive(0.2) is not None:
                return
        raise AssertionError("voxpipe did not answer the session start")

    def close(self):
        self.socket.close()
