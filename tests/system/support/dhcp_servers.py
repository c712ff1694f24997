"""A link between the base station and a DHCP server: a veth pair whose base end, with the base's MAC address,
stays in the test's network and whose other end goes to a network of its own, where dnsmasq serves DHCPv4 and
DHCPv6. A DHCP server needs to manage that network, so dnsmasq runs as the root of the test's user namespace
and in its debugging mode (--no-daemon), in which it does not change to a user that this namespace lacks."""

from pathlib import Path

from .processes import find_program, run
from .waiting import wait_for

BASE_END = "base0"
SERVER_END = "srv0"
BASE_MAC = "02:56:4b:12:34:56"
SERVER_V4 = "192.0.2.1"
SERVER_V6 = "2001:db8:1::1"


def write(path, text):
    Path(path).write_text(text)


class ServerNetwork:
    """The server's network, held by a process that only waits, so that servers can come and go in it."""

    def __init__(self, processes):
        self.processes = processes
        own = Path("/proc/self/ns/net").resolve()
        self.holder = processes.start("unshare", "--net", "sleep", "infinity")
        pid = self.holder.child.pid
        wait_for(lambda: Path(f"/proc/{pid}/ns/net").resolve() != own, "the server's network")
        self.pid = str(pid)
        run("ip", "link", "add", BASE_END, "address", BASE_MAC, "type", "veth", "peer", "name", SERVER_END)
        run("ip", "link", "set", SERVER_END, "netns", self.pid)
        run("ethtool", "-K", BASE_END, "tx", "off", "rx", "off")
        # Our own link-local address is usable at once, so that the first SOLICIT goes out.
        write(f"/proc/sys/net/ipv6/conf/{BASE_END}/accept_dad", "0")
        run("ip", "link", "set", BASE_END, "up")
        self.inside("ip", "link", "set", "lo", "up")
        self.inside("ethtool", "-K", SERVER_END, "tx", "off", "rx", "off")
        self.inside("sh", "-c", "echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start")
        self.inside("ip", "addr", "add", f"{SERVER_V4}/24", "dev", SERVER_END)
        self.inside("ip", "addr", "add", f"{SERVER_V6}/64", "dev", SERVER_END, "nodad")
        self.inside("ip", "link", "set", SERVER_END, "up")

    def inside(self, *command):
        return run("nsenter", "-t", self.pid, "-n", *command)

    def start_dnsmasq(self, *options, names=()):
        """dnsmasq on the server's end with the given DHCP options; with host records it answers DNS too."""
        dns = ["--port=53", "--log-queries", *(f"--host-record={record}" for record in names)] if names else ["--port=0"]
        server = self.processes.start(
            "nsenter", "-t", self.pid, "-n", find_program("dnsmasq"), "--no-daemon", "--log-facility=-", "--log-dhcp", "--conf-file=/dev/null", "--no-resolv",
            "--no-hosts", *dns, f"--interface={SERVER_END}", "--bind-interfaces", "--pid-file=",
            f"--dhcp-leasefile={self.processes.folder}/leases-{len(self.processes.started)}",
            "--dhcp-authoritative", "--dhcp-broadcast", "--no-ping", *options)
        server.expect("DHCP, IP range|DHCPv6")
        return server
