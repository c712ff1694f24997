"""Nine identities register with a private Kamailio that asks for Digest authentication, over UDP and TCP,
stay registered, and come back after the registrar restarts."""

import re

from support.download_peers import start_dnsmasq
from support.registrar import start_base, start_registrar, subscriber
from support.waiting import wait_for

USERS = {f"10{n}": f"secret-{n}" for n in range(1, 10)}


def registered_users(registrar, after=0):
    return set(re.findall(r"REGISTERED (\d+) (\w+)", registrar.output[after:]))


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


def test_identities_register_over_ipv6_and_ipv4_in_compact_form(processes, tmp_path, media):
    registrar = start_registrar(processes, tmp_path, USERS, addresses=("127.0.0.1", "[::1]"))
    identities = {1: subscriber("101", "secret-1", host="[::1]"),
                  2: subscriber("102", "secret-2", "tcp", host="[::1]"),
                  3: subscriber("103", "secret-3")}
    start_base(processes, tmp_path, media.port, identities, extra="<short_form>true</short_form>")
    wanted = {("101", "udp", "::1"), ("102", "tcp", "::1"), ("103", "udp", "127.0.0.1")}
    wait_for(lambda: wanted <= set(re.findall(r"REGISTERED (\d+) (\w+) \S+ from (\S+)", registrar.output)),
             "the identities to register over both families")
    assert set(re.findall(r"COMPACT (\d+)", registrar.output)) == {"101", "102", "103"}


def test_expiring_nonces_leave_no_gap(processes, tmp_path, media):
    # Every refresh, 2 s apart, meets a nonce that has expired since the last one.
    registrar = start_registrar(processes, tmp_path, USERS, nonce_expire=1)
    base = start_base(processes, tmp_path, media.port, {1: subscriber("101", "secret-1", expiry=4)})
    wait_for(lambda: len(re.findall(r"REGISTERED 101 ", registrar.output)) >= 4, "four registrations in a row")
    assert "Registration on identity 1 failed" not in base.output
    assert len(re.findall(r"CHALLENGED 101", registrar.output)) >= 4


def test_a_registrar_that_wants_more_time_gets_it_at_once(processes, tmp_path, media):
    registrar = start_registrar(processes, tmp_path, USERS, min_expires=60)
    base = start_base(processes, tmp_path, media.port, {1: subscriber("101", "secret-1", expiry=30)})
    registrar.expect(r"NOT SAVED 101 expires=30$")
    registrar.expect(r"REGISTERED 101 udp expires=60 ")
    assert "Registration on identity 1 failed" not in base.output


def test_the_registrar_is_found_through_naptr_and_srv(processes, tmp_path, media):
    # Only the NAPTR record says TCP: without it, the identity would go over UDP.
    dns = start_dnsmasq(processes, "--local=/example.com/", "--host-record=pbx.example.com,127.0.0.1",
                        "--naptr-record=example.com,10,20,S,SIP+D2T,,_sip._tcp.example.com",
                        "--srv-host=_sip._tcp.example.com,pbx.example.com,5060,10,20")
    registrar = start_registrar(processes, tmp_path, USERS)
    start_base(processes, tmp_path, media.port, {1: subscriber("101", "secret-1", host="example.com")},
               extra="<dhcp>false</dhcp><dns_server1>127.0.0.1</dns_server1>")
    registrar.expect(r"REGISTERED 101 tcp ")
    assert re.search(r"query\[NAPTR\] example\.com", dns.output)
    assert re.search(r"query\[SRV\] _sip\._tcp\.example\.com", dns.output)
