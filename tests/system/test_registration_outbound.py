"""An identity against a registrar played by a plain socket: one that asks for outbound (RFC 5626) gets STUN
keep-alives on the registration's flow, and one that never answers gets the REGISTER again and again, at the
times of RFC 3261, 17.1.2.2, until the transaction gives up with 408."""

import socket
import time

import pytest

from support.registrar import REGISTRAR_PORT, start_base, subscriber
from support.sip_peer import header

BASE_PORT = 5070
T1, T2 = 0.5, 4.0
TOLERANCE = 0.25


@pytest.fixture
def registrar():
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", REGISTRAR_PORT))
    yield peer
    peer.close()


def receive(peer, timeout):
    peer.settimeout(timeout)
    data, sender = peer.recvfrom(65536)
    return data, sender, time.monotonic()


def accepted(register):
    """The REGISTER's 200, granting an hour and asking for keep-alives."""
    text = register.decode()
    lines = [f"{name}: {header(text, name)}" for name in ("Via", "From", "To", "Call-ID", "CSeq")]
    return ("SIP/2.0 200 OK\r\n" + "\r\n".join(lines) + "\r\n"
            f"Contact: {header(text, 'Contact')};expires=3600\r\n"
            "Require: outbound\r\nContent-Length: 0\r\n\r\n").encode()


def test_an_outbound_registration_sends_stun_keep_alives_on_its_flow(processes, tmp_path, media, registrar):
    start_base(processes, tmp_path, media.port, {1: subscriber("101", "unused")},
               extra=f"<sip_port>{BASE_PORT}</sip_port>")
    register, base, _ = receive(registrar, 20)
    assert register.startswith(b"REGISTER ")
    registrar.sendto(accepted(register), base)
    granted = time.monotonic()

    keep_alive, sender, arrived = receive(registrar, 30)
    assert keep_alive[:2] == b"\x00\x01", "a STUN Binding Request"
    assert sender == base, "sent from the registration's own socket"
    assert abs(arrived - granted - 20) < 1, "refreshed every 20 s"


def test_a_silent_registrar_gets_the_register_at_growing_intervals_and_then_408(processes, tmp_path, media,
                                                                                  registrar):
    base = start_base(processes, tmp_path, media.port, {1: subscriber("101", "unused")},
                      extra=f"<sip_port>{BASE_PORT}</sip_port>")
    _, _, first = receive(registrar, 20)
    times = [first]
    while times[-1] - first < 64 * T1 - T2:
        register, _, arrived = receive(registrar, T2 + 1)
        assert register.startswith(b"REGISTER ")
        times.append(arrived)
    intervals = [later - earlier for earlier, later in zip(times, times[1:])]
    expected = [min(T1 * 2 ** n, T2) for n in range(len(intervals))]
    assert all(abs(got - wanted) < TOLERANCE for got, wanted in zip(intervals, expected)), intervals

    left = 64 * T1 - (times[-1] - first)
    base.expect(r"Registration on identity 1 failed. Retry in 60 seconds", timeout=left + 2)
    assert 64 * T1 - TOLERANCE < time.monotonic() - first
