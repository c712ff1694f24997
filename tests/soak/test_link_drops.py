"""All nine identities registered with a registrar that sits across the base's Ethernet link, in a network of
its own: the base's side of the link goes down for longer than a registration lasts and comes up again. Each
identity registers again without help, within its refresh and retry times; the test reports how long each
took after the link came back."""

import re
import time

from support.base_station import MAC
from support.bring_up import BASE_INTERFACE, SwitchPort
from support.media_link import NO_VOXPIPE_PORT
from support.network import ip
from support.registrar import REGISTRAR_PORT, start_base, start_kamailio, subscriber, write_config
from support.waiting import wait_for

BASE_ADDRESS = "10.9.0.2"
REGISTRAR_ADDRESS = "10.9.0.1"
IDENTITIES = range(1, 10)
EXPIRY_S = 20
RETRY_S = 60  # a registration that fails is tried again so much later
TRANSACTION_S = 32  # a REGISTER that goes unanswered fails so much later (RFC 3261, timer F)
RETURN_WITHIN_S = TRANSACTION_S + RETRY_S + 2 * EXPIRY_S
DOWN_S = EXPIRY_S + 10  # past every registration's end: each must be made anew
STATIC_NETWORK = f"<dhcp>false</dhcp><ip_adr>{BASE_ADDRESS}</ip_adr><netmask>255.255.255.0</netmask>"


def users():
    return {f"20{index}": f"secret-20{index}" for index in IDENTITIES}


def start_registrar(port, folder):
    registrar = start_kamailio(port, write_config(folder, users(), addresses=(REGISTRAR_ADDRESS,)))
    wait_for(lambda: port.run("ss", "-Hlnu", f"sport = :{REGISTRAR_PORT}"), "the registrar across the link")
    return registrar


def registrations(registrar, offset):
    """(user, source address) of each registration the registrar accepted after the given point of its output."""
    return re.findall(r"REGISTERED (\S+) \S+ expires=\S* from (\S+)", registrar.output[offset:])


def seconds_until_each_registers(registrar, offset, since):
    """Seconds from `since` until each identity's first registration after `offset`."""
    took = {}

    def all_back():
        for user, source in registrations(registrar, offset):
            assert source == BASE_ADDRESS, f"{user} registered from {source}"
            took.setdefault(user, round(time.monotonic() - since, 1))
        return set(took) >= set(users())

    wait_for(all_back, "all nine to register again", timeout=RETURN_WITHIN_S)
    return took


def test_all_nine_identities_return_after_the_link_drops(processes, tmp_path, figures):
    port = SwitchPort(processes, MAC, port_address=f"{REGISTRAR_ADDRESS}/24")  # the base sets its own address
    registrar = start_registrar(port, tmp_path)
    identities = {index: subscriber(f"20{index}", f"secret-20{index}", expiry=EXPIRY_S, host=REGISTRAR_ADDRESS)
                  for index in IDENTITIES}
    started = time.monotonic()
    base = start_base(processes, tmp_path, NO_VOXPIPE_PORT, identities, extra=STATIC_NETWORK,
                      env={"VELK_INTERFACE": BASE_INTERFACE})
    first = seconds_until_each_registers(registrar, 0, started)
    figures["first registration s (slowest)"] = max(first.values())

    ip(f"link set {BASE_INTERFACE} down")
    try:
        down_from = len(registrar.output)
        time.sleep(DOWN_S)
        figures["registrations while the link was down"] = len(registrations(registrar, down_from))
    finally:
        ip(f"link set {BASE_INTERFACE} up")
    up = time.monotonic()
    failed_from = len(base.output)
    back = seconds_until_each_registers(registrar, len(registrar.output), up)
    figures["link down s"] = DOWN_S
    figures["refreshes that failed, logged after the link came up"] = \
        base.output[failed_from:].count("failed. Retry in")
    for user in sorted(back):
        figures[f"{user} registered again after s"] = back[user]
    figures["slowest return s"] = max(back.values())
    assert figures["registrations while the link was down"] == 0
    assert base.running
