"""callhub's DHCPv4 and DHCPv6 clients against dnsmasq across a veth pair: the base's end of the link is the
interface named to callhub, and nothing else of the machine is touched."""

import re

import pytest

from support.base_station import state_folder
from support.dhcp_servers import BASE_END, SERVER_END, SERVER_V6, ServerNetwork
from support.media_link import NO_VOXPIPE_PORT
from support.processes import run
from support.waiting import wait_for
from support.web_base import WebBase


V4_RANGE = "--dhcp-range=192.0.2.100,192.0.2.150,255.255.255.0,2m"  # dnsmasq's shortest lease
RENEW_SOON = ["--dhcp-option-force=58,3", "--dhcp-option-force=59,100"]  # T1 and T2 in seconds
V4_OPTIONS = [
    "--dhcp-option=option:router,192.0.2.1",
    "--dhcp-option=option:dns-server,192.0.2.1,192.0.2.54",
    "--dhcp-option=option:domain-name,example.com",
    "--dhcp-option=option:ntp-server,192.0.2.123",
    "--dhcp-option=66,tftp.example.com",
    "--dhcp-option=67,boot/base.cfg",
]


@pytest.fixture
def link(processes):
    return ServerNetwork(processes)


def start_callhub(processes, tmp_path, interface=BASE_END):
    state = state_folder(tmp_path)
    return processes.start("callhub", "--log", "9", cwd=state, env={"VELK_INTERFACE": interface})


def addresses(family):
    return run("ip", family, "-o", "addr", "show", "dev", BASE_END)


def test_a_lease_brings_address_route_and_servers(processes, tmp_path, link):
    server = link.start_dnsmasq(V4_RANGE, *V4_OPTIONS, names=["velk-factory.example.com,192.0.2.1"])
    callhub = start_callhub(processes, tmp_path)
    address = callhub.expect(r"DHCPv4: Use IP address (192\.0\.2\.\d+)").group(1)
    assert re.search(rf"inet {re.escape(address)}/24 brd 192\.0\.2\.255", addresses("-4"))
    assert "default via 192.0.2.1 dev base0" in run("ip", "-4", "route")
    assert address in run("ip", "-4", "route", "show", "table", "all", "dev", "lo")
    assert "DHCPv4: Set TFTP server to tftp.example.com" in callhub.output
    assert "DHCPv4: Set Bootfile name to boot/base.cfg" in callhub.output
    assert "DHCPv4: Set NTP server to 192.0.2.123" in callhub.output
    # The new address starts a provisioning pass, whose server name, in the domain that DHCP named, goes to the
    # DNS server that DHCP named.
    server.expect(rf"query\[A+\] velk-factory\.example\.com from {re.escape(address)}")


def test_a_lease_without_a_netmask_keeps_the_one_of_the_address_class(processes, tmp_path, link):
    server = link.start_dnsmasq(V4_RANGE, "--dhcp-option=option:netmask", "--dhcp-option=option:router")
    callhub = start_callhub(processes, tmp_path)
    address = callhub.expect(r"DHCPv4: Use IP address (192\.0\.2\.\d+)").group(1)
    assert "option:  1 netmask" not in server.output
    assert f"inet {address}/24 brd 192.0.2.255" in addresses("-4")
    assert "DHCPv4: default route empty or gateway null" in callhub.output


def test_an_interface_that_is_not_there_gets_no_packet_socket(processes, tmp_path, link):
    server = link.start_dnsmasq(V4_RANGE)
    callhub = start_callhub(processes, tmp_path, interface="missing0")
    callhub.expect("DHCPv4: no valid raw socket")
    callhub.expect("PnP: Starting to download files")  # the start-up's pass, which follows the bring-up
    assert "DHCPDISCOVER" not in server.output  # a socket on index 0 would have sent it on every interface
    assert "inet " not in addresses("-4")


def test_a_short_lease_is_renewed_with_the_server(processes, tmp_path, link):
    server = link.start_dnsmasq(V4_RANGE, *RENEW_SOON)
    callhub = start_callhub(processes, tmp_path)
    address = callhub.expect(r"DHCPv4: Use IP address (192\.0\.2\.\d+)").group(1)
    callhub.expect("DHCPv4 on base0 goes to RENEWING")
    callhub.expect("DHCPv4 on base0 goes to BOUND")
    server.expect(rf"DHCPACK\(srv0\) {re.escape(address)}")
    server.expect(rf"DHCPREQUEST\(srv0\) {re.escape(address)}")
    assert f"inet {address}/24" in addresses("-4")


def test_a_nak_at_renewal_leads_to_a_new_lease(processes, tmp_path, link):
    first = link.start_dnsmasq(V4_RANGE, *RENEW_SOON)
    callhub = start_callhub(processes, tmp_path)
    old = callhub.expect(r"DHCPv4: Use IP address (192\.0\.2\.\d+)").group(1)
    first.stop()
    link.start_dnsmasq("--dhcp-range=192.0.2.200,192.0.2.210,255.255.255.0,2m")
    callhub.expect("DHCPv4: Receive DHCP NACK")
    new = callhub.expect(r"DHCPv4: Use IP address (192\.0\.2\.2\d\d)").group(1)
    listed = addresses("-4")
    assert f"inet {new}/24" in listed
    assert f"inet {old}/" not in listed


V6_OPTIONS = [
    f"--dhcp-option=option6:dns-server,[{SERVER_V6}],[2001:db8:1::2]",
    "--dhcp-option=option6:domain-search,example.com",
    "--dhcp-option=option6:sntp-server,[2001:db8:1::7b]",
]


def test_dhcpv6_leases_an_address_and_takes_the_servers(processes, tmp_path, link):
    link.start_dnsmasq("--dhcp-range=2001:db8:1::100,2001:db8:1::1ff,64,2m", *V6_OPTIONS)
    callhub = start_callhub(processes, tmp_path)
    address = callhub.expect(r"Set up IPv6 address (2001:db8:1::1[0-9a-f]{2})\b").group(1)
    callhub.expect("DHCPv6 on base0 goes to BOUND")
    assert f"inet6 {address}/64" in addresses("-6")
    callhub.expect(r"DHCPv6: Add DNS server \[2001:db8:1::1\]")
    assert "DHCPv6: Add DNS server [2001:db8:1::2]" in callhub.output
    assert "DHCPv6: Set DNS domain to example.com" in callhub.output
    assert "DHCPv6: Set NTP server to [2001:db8:1::7b]" in callhub.output


def test_dhcpv6_asks_only_for_configuration_when_the_base_has_an_address(processes, tmp_path, link):
    run("ip", "addr", "add", "2001:db8:1::99/64", "dev", BASE_END, "nodad")
    link.start_dnsmasq("--dhcp-range=2001:db8:1::,ra-stateless", *V6_OPTIONS)
    callhub = start_callhub(processes, tmp_path)
    callhub.expect("DHCPv6 on base0 goes to STATELESS")
    callhub.expect(r"DHCPv6: Add DNS server \[2001:db8:1::1\]")
    callhub.expect(r"DHCPv6: Set NTP server to \[2001:db8:1::7b\]")
    assert "Set up IPv6 address" not in callhub.output


def test_a_pulled_link_gives_the_leases_up_and_the_restored_one_leases_again(processes, tmp_path, link):
    server = link.start_dnsmasq(V4_RANGE, "--dhcp-range=2001:db8:1::100,2001:db8:1::1ff,64,2m", *V6_OPTIONS)
    callhub = start_callhub(processes, tmp_path)
    callhub.expect(r"DHCPv4: Use IP address (192\.0\.2\.\d+)")
    callhub.expect("DHCPv6 on base0 goes to BOUND")

    # The cable leaves the switch, which keeps its own addresses meanwhile.
    link.inside("sh", "-c", f"echo 1 > /proc/sys/net/ipv6/conf/{SERVER_END}/keep_addr_on_down")
    link.inside("ip", "link", "set", SERVER_END, "down")
    callhub.expect("Ethernet link went down on base0")
    link.inside("ip", "link", "set", SERVER_END, "up")
    callhub.expect("Ethernet link went up again, restarting network on base0")
    callhub.expect("Send LLDP")
    address = callhub.expect(r"DHCPv4: Use IP address (192\.0\.2\.\d+)").group(1)
    server.expect(rf"DHCPACK\(srv0\) {re.escape(address)}")
    # Its own leased address is no sign of another configuration: the client leases anew.
    callhub.expect("DHCPv6 on base0 goes to BOUND")
    assert "DHCPv6 on base0 goes to STATELESS" not in callhub.output
    assert f"inet {address}/24" in addresses("-4")


def test_a_static_address_saved_on_the_web_is_applied_after_the_restart(processes, tmp_path, link):
    server = link.start_dnsmasq(V4_RANGE, names=["unused.example.com,192.0.2.1"])
    web = WebBase(processes, tmp_path).start(env={"VELK_INTERFACE": BASE_END})
    web.callhub.expect(r"DHCPv4: Use IP address 192\.0\.2\.\d+")
    session = web.login()
    # The start-up's provisioning pass waits: the address that the bring-up applies starts one at once.
    form = ("save=1&network=1&dhcp=false&ip_adr=192.0.2.77&netmask=255.255.255.0&gateway=192.0.2.1"
            "&dns_server1=192.0.2.1&pnp_delay=30")
    assert web.request("POST", "/index.htm", form, cookie=session).status == 200
    try:
        web.request("POST", "/index.htm", "reboot=1", cookie=session)
    except OSError:
        pass  # the base may restart before it answers
    assert web.callhub.wait() == 75  # what a restart is on a host
    discovers = server.output.count("DHCPDISCOVER")

    callhub = processes.start("callhub", "--log", "9", "--media-port", NO_VOXPIPE_PORT, cwd=web.state,
                              env={"VELK_INTERFACE": BASE_END})
    callhub.expect("Starting LLDP")
    wait_for(lambda: "inet 192.0.2.77/24 brd 192.0.2.255" in addresses("-4"), "the static address")
    wait_for(lambda: "default via 192.0.2.1 dev base0" in run("ip", "-4", "route"), "the default route")
    # The clock's server is a name: the static name server is asked for it, from the static address, once
    # the pass that the address started has started the telephone.
    server.expect(r"query\[A+\] pool\.ntp\.org from 192\.0\.2\.77")
    assert server.output.count("DHCPDISCOVER") == discovers
