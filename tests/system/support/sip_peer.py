"""A plain SIP peer on a UDP socket, and SIPp scenarios written into the test's folder."""

import re
import socket
import time

from .processes import run
from .waiting import DEADLINE, wait_for


def request(method, via, call_id, cseq=1, extra="", body=""):
    """A request to callhub's SIP socket, with the Via and the header lines given."""
    return (f"{method} sip:100@127.0.0.1 SIP/2.0\r\n"
            f"Via: {via}\r\n"
            "From: <sip:peer@127.0.0.1>;tag=pt1\r\n"
            "To: <sip:100@127.0.0.1>\r\n"
            f"Call-ID: {call_id}\r\n"
            f"CSeq: {cseq} {method}\r\n"
            f"{extra}"
            f"Content-Length: {len(body)}\r\n\r\n{body}").encode()


class UdpPeer:
    """Sends datagrams and notes when each answer arrived."""

    def __init__(self, address="127.0.0.1"):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, 0))
        self.port = self.socket.getsockname()[1]

    def send(self, data, to):
        self.socket.sendto(data, to)

    def receive(self, timeout=DEADLINE):
        """The next datagram and the monotonic time it came at."""
        self.socket.settimeout(timeout)
        data, sender = self.socket.recvfrom(65536)
        return data.decode(errors="replace"), sender, time.monotonic()

    def silent_for(self, seconds):
        self.socket.settimeout(seconds)
        try:
            self.socket.recvfrom(65536)
        except socket.timeout:
            return True
        return False

    def close(self):
        self.socket.close()


def status_line(message):
    return message.split("\r\n", 1)[0]


def header(message, name):
    match = re.search(rf"^{name}:\s*(.*?)\r$", message, re.MULTILINE | re.IGNORECASE)
    return match and match.group(1)


def sipp(folder, scenario_name, scenario, target, *options):
    """Runs SIPp's client once against the target and returns its output; a failed call fails the test."""
    path = folder / f"{scenario_name}.xml"
    path.write_text(scenario)
    return run("sipp", target, "-sf", path, "-m", "1", "-i", "127.0.0.1", "-nostdin", "-timeout", "15s",
               "-trace_err", "-error_file", folder / f"{scenario_name}-errors.log", *options, cwd=folder)


def wait_for_udp_port(port):
    def bound():
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            probe.bind(("0.0.0.0", port))
        except OSError:
            return True
        finally:
            probe.close()
        return False

    wait_for(bound, f"a UDP socket on port {port}")
