"""A base fresh from the factory plugged into an office network: it knows its MAC, its RFPI and serial number
and its 802.1X name and password, nothing else. On the switch's port hostapd authenticates it, lldpd gives it
the voice VLAN, dnsmasq on the VLAN leases it an address and names the provisioning server by option 66,
whose settings file makes handsets 1 and 2 register with Kamailio on the VLAN; then handset 1 calls handset 2.
The link is pulled and restored, and the base comes back by itself.

This kernel has no 802.1Q: the VLAN interface is a second veth of the name that the base gives it, with the
base's MAC, whose other end is the switch's port of that VLAN."""

from support.base_station import MAC, BaseStation
from support.network import ip
from support.bring_up import BASE_INTERFACE, PORT_INTERFACE, SwitchPort, lldpcli, start_hostapd, start_lldpd
from support.pbx import NUMBERS, PBX_PORT, kamailio_config
from support.processes import find_program
from support.provisioning_servers import settings_file
from support.registrar import start_kamailio
from support.waiting import DEADLINE, wait_for

VLAN = 20
VLAN_INTERFACE, VLAN_PORT = f"{BASE_INTERFACE}.{VLAN}", f"port{VLAN}"
SERVER = "192.0.2.1"  # DHCP, TFTP and SIP on the voice VLAN
USER, SECRET = "base-7", "plugged in"
RETRY_S = 60  # after a lost link, the identities register again this much later


def factory_files():
    return {"rfpi.txt": "0123456789\n", "serial.txt": "SN-4711",
            "settings.xml": settings_file(**{"802_1x_username": USER, "802_1x_password": SECRET})}


def provisioned_settings():
    """What the provisioning server holds for the base: identities 1 and 2 on the PBX, with their handsets,
    and the voice VLAN."""
    elements = f"<vlan_id>{VLAN}</vlan_id><vlan_prio>5</vlan_prio>" + "".join(
        f'<{name} idx="{index}">{value}</{name}>'
        for index, (user, password, ipui) in NUMBERS.items()
        for name, value in {"user_active": "true", "user_name": user, "user_host": SERVER, "user_pass": password,
                            "user_ipui": ipui}.items())
    return f'<?xml version="1.0"?>\n<settings><phone-settings>{elements}</phone-settings></settings>\n'


def start_voice_vlan_servers(port, folder):
    """dnsmasq for DHCP and TFTP and Kamailio for SIP, on the switch's port of the voice VLAN."""
    port.run("sh", "-c", "echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start")
    port.run("ip", "address", "add", f"{SERVER}/24", "dev", VLAN_PORT)
    files = folder / "tftp"
    files.mkdir()
    (files / "velk.xml").write_text(provisioned_settings())
    (files / "velk.xml").chmod(0o644)
    dhcp = port.start(find_program("dnsmasq"), "--no-daemon", "--log-facility=-", "--log-dhcp",
                      "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--port=0", f"--interface={VLAN_PORT}",
                      "--bind-interfaces", "--pid-file=", f"--dhcp-leasefile={folder}/leases",
                      "--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,1h", "--dhcp-authoritative",
                      "--dhcp-broadcast", "--no-ping", f"--dhcp-option=66,{SERVER}", "--dhcp-option=67,velk.xml",
                      "--enable-tftp", f"--tftp-root={files}")
    dhcp.expect("DHCP, IP range")
    accounts = {user: password for user, password, _ in NUMBERS.values()}
    config = folder / "pbx.cfg"
    config.write_text(kamailio_config(accounts).replace("listen=udp:127.0.0.1:", f"listen=udp:{SERVER}:"))
    pbx = start_kamailio(port, config)
    wait_for(lambda: port.run("ss", "-Hlnu", f"sport = :{PBX_PORT}"), "Kamailio to listen")
    return dhcp, pbx


def registrations(pbx):
    return {user: pbx.output.count(f"REGISTERED {user}\n") for user, _, _ in NUMBERS.values()}


def wait_for_registrations_after(pbx, before, what, timeout=DEADLINE):
    wait_for(lambda: all(count > before[user] for user, count in registrations(pbx).items()), what, timeout)


def call_from_handset_1_to_2(base):
    base.console("dial 1 102", "^handset 1: dialling 102$")
    base.shows(r'^handset 2: ringing, 101 "[^"]*"$')
    base.console("answer 2", "^handset 2: connected$")
    base.shows("^handset 1: connected$")
    base.console("hangup 1", "^handset 1: hanging up$")
    base.shows("^handset 2: idle$")


def test_a_factory_base_plugged_in_finds_its_network_takes_a_call_and_survives_a_pulled_link(processes, tmp_path):
    port = SwitchPort(processes, MAC, extra=[(VLAN_INTERFACE, VLAN_PORT)])
    hostapd = start_hostapd(port, tmp_path, {USER: SECRET})
    start_lldpd(port, tmp_path)
    # lldpd speaks LLDP-MED only to a neighbour it has heard speak it, so it must hear the base's first frames.
    wait_for(lambda: PORT_INTERFACE in lldpcli(tmp_path, "show", "interfaces"), "lldpd to take its port")
    lldpcli(tmp_path, "configure", "lldp", "tx-interval", "1")
    lldpcli(tmp_path, "configure", "med", "policy", "application", "voice", "tagged", "vlan", str(VLAN),
            "priority", "voice", "dscp", "46")
    dhcp, pbx = start_voice_vlan_servers(port, tmp_path)

    # Plugged in.
    base = BaseStation(processes, tmp_path, factory_files(), env={"VELK_INTERFACE": BASE_INTERFACE})
    callhub = base.callhub
    callhub.expect("802.1X authentication done")
    hostapd.expect("EAP-MD5: Done - Success")
    callhub.expect(f"LLDP: VLAN={VLAN}, Priority=5, DSCP=46")
    callhub.expect(r"DHCPv4: Use IP address (192\.0\.2\.\d+)")
    dhcp.expect(r"sent size: +\d+ option: 66 tftp-server")
    dhcp.expect(r"(TFTP|tftp).*sent .*velk\.xml")
    for handset in NUMBERS:
        base.console(f"pair {handset}", f"^handset {handset}: registered")
    wait_for_registrations_after(pbx, {user: 0 for user, _, _ in NUMBERS.values()},
                                 "both identities to register")
    for handset, (_, _, ipui) in NUMBERS.items():
        base.knows_handset(handset, ipui)
    call_from_handset_1_to_2(base)

    # The link is pulled: the base's port and its VLAN lose it together, as they would on one cable.
    for interface in (BASE_INTERFACE, VLAN_INTERFACE):
        ip(f"link set {interface} down")
    callhub.expect(f"Ethernet link went down on {BASE_INTERFACE}")
    before = registrations(pbx)
    for interface in (BASE_INTERFACE, VLAN_INTERFACE):
        ip(f"link set {interface} up")

    # Restored: it authenticates again and leases again on the voice VLAN, which it now knows from its
    # settings file too, whether lldpd names it again in time or not; and it registers again and calls.
    callhub.expect(f"Ethernet link went up again, restarting network on {BASE_INTERFACE}")
    callhub.expect("Starting 802.1X")
    callhub.expect("802.1X authentication done")
    callhub.expect(f"Using VLAN {VLAN}")
    callhub.expect(r"DHCPv4: Use IP address (192\.0\.2\.\d+)")
    # A lost link lets the identities try again after a minute.
    wait_for_registrations_after(pbx, before, "both identities to register again", timeout=RETRY_S + 15)
    call_from_handset_1_to_2(base)
    assert SECRET not in callhub.output
