"""All nine identities registered with a registrar found through DNS: the registrar restarts and forgets them,
then the name server falls silent past its records' lifetime and speaks again. Each time all nine are
registered again without help, within their refresh and retry times."""

import os
import re
import signal
import time

from support.download_peers import start_dnsmasq
from support.media_link import NO_VOXPIPE_PORT
from support.registrar import start_base, start_registrar, subscriber
from support.waiting import wait_for

IDENTITIES = range(1, 10)
EXPIRY_S = 20
RECORD_TTL_S = 5
CACHE_FLOOR_S = 60  # the resolver keeps a record at least so long, whatever its TTL
RETRY_S = 60  # a registration that fails is tried again so much later
RETURN_WITHIN_S = RETRY_S + 2 * EXPIRY_S
SILENCE_S = CACHE_FLOOR_S + EXPIRY_S
REGISTRAR_NAME = "pbx.example.com"
STATIC_NETWORK = "<dhcp>false</dhcp><dns_server1>127.0.0.1</dns_server1>"


def users():
    return {f"20{index}": f"secret-20{index}" for index in IDENTITIES}


def registered_since(registrar, offset):
    """The users whose registration the registrar accepted after the given point of its output."""
    return set(re.findall(r"REGISTERED (\S+)", registrar.output[offset:]))


def wait_for_all(registrar, offset, what):
    """Seconds until every identity has registered after `offset`."""
    start = time.monotonic()
    wait_for(lambda: registered_since(registrar, offset) >= set(users()), f"all nine to register {what}",
             timeout=RETURN_WITHIN_S)
    return round(time.monotonic() - start, 1)


def test_all_nine_identities_return_after_a_registrar_restart_and_a_silent_name_server(processes, tmp_path,
                                                                                        figures):
    dns = start_dnsmasq(processes, "--local=/example.com/", f"--host-record={REGISTRAR_NAME},127.0.0.1,{RECORD_TTL_S}")
    registrar = start_registrar(processes, tmp_path, users())
    identities = {index: subscriber(f"20{index}", f"secret-20{index}", expiry=EXPIRY_S, host=REGISTRAR_NAME)
                  for index in IDENTITIES}
    base = start_base(processes, tmp_path, NO_VOXPIPE_PORT, identities, extra=STATIC_NETWORK)
    figures["first registration s"] = wait_for_all(registrar, 0, "at first")

    registrar.stop()
    restarted = start_registrar(processes, tmp_path, users())
    figures["after the registrar restarted s"] = wait_for_all(restarted, 0, "after the registrar restarted")

    os.killpg(dns.child.pid, signal.SIGSTOP)
    try:
        silent_from = len(restarted.output)
        time.sleep(SILENCE_S)  # refreshes come due while nobody answers for the registrar's name
        silent_until = len(restarted.output)
        figures["refreshed while the name server was silent"] = len(registered_since(restarted, silent_from))
    finally:
        os.killpg(dns.child.pid, signal.SIGCONT)
    figures["queries the name server had in all"] = dns.output.count("query[")
    figures["after the name server spoke again s"] = wait_for_all(restarted, silent_until,
                                                                  "after the name server spoke again")
    assert base.running
