"""Nine identities register with a private Kamailio that asks for Digest authentication, over UDP and TCP,
stay registered, and come back after the registrar restarts."""

import re

import pytest

from support.media_peer import MediaPeer
from support.registrar import start_base, start_registrar, subscriber
from support.waiting import wait_for

USERS = {f"10{n}": f"secret-{n}" for n in range(1, 10)}


def registered_users(registrar, after=0):
    return set(re.findall(r"REGISTERED (\d+) (\w+)", registrar.output[after:]))


@pytest.fixture
def media():
    peer = MediaPeer()
    yield peer
    peer.close()


def test_nine_identities_register_over_udp_and_tcp(processes, tmp_path, media):
    registrar = start_registrar(processes, tmp_path, USERS)
    identities = {n: subscriber(f"10{n}", f"secret-{n}", "udp" if n <= 5 else "tcp") for n in range(1, 10)}
    start_base(processes, tmp_path, media.port, identities)
    wanted = {(f"10{n}", "udp" if n <= 5 else "tcp") for n in range(1, 10)}
    wait_for(lambda: wanted <= registered_users(registrar), "all nine identities to register")
    assert len(re.findall(r"CHALLENGED", registrar.output)) >= 9


def test_a_wrong_password_is_refused_and_the_others_register(processes, tmp_path, media):
    registrar = start_registrar(processes, tmp_path, USERS)
    base = start_base(processes, tmp_path, media.port,
                      {1: subscriber("101", "secret-1"), 2: subscriber("102", "not-the-password")})
    wait_for(lambda: ("101", "udp") in registered_users(registrar), "the first identity to register")
    base.expect(r"Registration on identity 2 failed. Retry in 60 seconds")
    assert ("102", "udp") not in registered_users(registrar)
    # The REGISTER and the two answers that one attempt allows.
    assert len(re.findall(r"CHALLENGED 102", registrar.output)) == 3


def test_all_nine_come_back_after_the_registrar_restarts(processes, tmp_path, media):
    registrar = start_registrar(processes, tmp_path, USERS)
    # Refreshed every 3 s. A stream's identity would wait the whole retry time once its connection closed.
    identities = {n: subscriber(f"10{n}", f"secret-{n}", expiry=6) for n in range(1, 10)}
    start_base(processes, tmp_path, media.port, identities)
    wanted = {(f"10{n}", "udp") for n in range(1, 10)}
    wait_for(lambda: wanted <= registered_users(registrar), "all nine identities to register")

    registrar.stop()
    registrar = start_registrar(processes, tmp_path, USERS)
    wait_for(lambda: wanted <= registered_users(registrar), "all nine identities to register again")
