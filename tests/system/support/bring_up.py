"""The base's Ethernet interface as one end of a veth pair whose other end, the switch's port, lies in a
network namespace of its own, where the test runs its peers. The veth carries the base's MAC address and no
checksum offload, so that frames look on the wire as the board would send them."""

import subprocess

from .network import ip
from .processes import PEERS, find_program
from .waiting import wait_for

BASE_INTERFACE = "velk0"
PORT_INTERFACE = "port0"
PEER_LIBRARIES = str(PEERS / "usr/lib/x86_64-linux-gnu")


class SwitchPort:
    def __init__(self, processes, mac, base_address=None, port_address=None, extra=()):
        """`extra` names more veth pairs of the base's side, such as a VLAN interface "velk0.20" that this
        kernel, without 802.1Q, can't make; their other ends go into the switch's namespace too."""
        self.holder = processes.start("unshare", "--net", "sleep", "100000")
        self.pid = self.holder.child.pid
        assert self.pid > 0
        wait_for(self._separate, "the switch's namespace")
        self.processes = processes
        for base, port in ((BASE_INTERFACE, PORT_INTERFACE), *extra):
            ip(f"link add {base} address {mac} type veth peer name {port}")
            ip(f"link set {port} netns {self.pid}")
            subprocess.run([find_program("ethtool"), "-K", base, "tx", "off", "rx", "off"], check=True,
                           capture_output=True)
            self.run("ip", "link", "set", port, "up")
            self.run("ethtool", "-K", port, "tx", "off", "rx", "off")
        if port_address:
            self.run("ip", "address", "add", port_address, "dev", PORT_INTERFACE)
        if base_address:
            ip(f"address add {base_address} dev {BASE_INTERFACE}")
        ip(f"link set {BASE_INTERFACE} up")

    def _namespace(self):
        return f"/proc/{self.pid}/ns/net"

    def _separate(self):
        try:
            return subprocess.run(["readlink", self._namespace()], capture_output=True, text=True).stdout != \
                subprocess.run(["readlink", "/proc/self/ns/net"], capture_output=True, text=True).stdout
        except OSError:
            return False

    def command(self, name, *arguments):
        return [find_program("nsenter"), f"--net={self._namespace()}", find_program(name), *map(str, arguments)]

    def run(self, name, *arguments):
        """Runs a tool in the switch's namespace to its end and returns what it printed."""
        result = subprocess.run(self.command(name, *arguments), capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, f"{name} ended with {result.returncode}:\n{result.stdout}\n{result.stderr}"
        return result.stdout

    def start(self, name, *arguments, cwd=None, env=None):
        """Starts a peer in the switch's namespace."""
        return self.processes.start("nsenter", f"--net={self._namespace()}", find_program(name), *arguments,
                                    cwd=cwd, env=env)


def start_hostapd(port, folder, users=None):
    """hostapd as a wired authenticator on the switch's port, with its own EAP server that knows `users`, a
    dict of name to EAP-MD5 password. Without users it asks a RADIUS server that is not there: after the
    identity, the authenticator falls silent."""
    if users is None:
        server = "auth_server_addr=127.0.0.1\nauth_server_port=1812\nauth_server_shared_secret=unused\n"
    else:
        (folder / "hostapd.eap_user").write_text("".join(f'"{name}" MD5 "{password}"\n'
                                                         for name, password in users.items()))
        server = f"eap_server=1\neap_user_file={folder}/hostapd.eap_user\n"
    config = folder / "hostapd.conf"
    config.write_text(f"interface={PORT_INTERFACE}\ndriver=wired\nieee8021x=1\n{server}"
                      "logger_stdout=-1\nlogger_stdout_level=1\n")
    hostapd = port.start("hostapd", "-d", config, cwd=folder)
    hostapd.expect(f"{PORT_INTERFACE}: AP-ENABLED|interface state .*->ENABLED|l2_packet_init")
    return hostapd


def start_lldpd(port, folder):
    """lldpd in the foreground on the switch's port as a network connectivity device, with its own control
    socket. It drops its privileges to a user of its own, which the test's user namespace lacks: in a mount
    namespace of lldpd's own, that user is root under another name, and setgroups(), which a user namespace
    refuses, is made to succeed."""
    shim = folder / "setgroups.cpp"
    shim.write_text('#include <grp.h>\nextern "C" int setgroups(size_t, const gid_t*) { return 0; }\n')
    subprocess.run(["g++", "-shared", "-fPIC", "-o", folder / "setgroups.so", shim], check=True)
    (folder / "passwd").write_text("root:x:0:0::/root:/bin/sh\n_lldpd:x:0:0::/run/lldpd:/bin/false\n")
    (folder / "group").write_text("root:x:0:\n_lldpd:x:0:\n")
    script = (f"mount -t tmpfs none /run && mkdir /run/lldpd && mount --bind {folder}/passwd /etc/passwd && "
              f"mount --bind {folder}/group /etc/group && LD_PRELOAD={folder}/setgroups.so "
              f"LD_LIBRARY_PATH={PEER_LIBRARIES} exec {find_program('lldpd')} -d -u {folder}/lldpd.socket "
              f"-I {PORT_INTERFACE} -M 4 -L {find_program('lldpcli')} -O /dev/null")
    lldpd = port.start("unshare", "--mount", "sh", "-c", script, cwd=folder)
    wait_for(lambda: (folder / "lldpd.socket").exists(), "lldpd's control socket")
    return lldpd


def lldpcli(folder, *arguments):
    result = subprocess.run([find_program("lldpcli"), "-u", folder / "lldpd.socket", *arguments],
                            capture_output=True, text=True, timeout=60, env={"LD_LIBRARY_PATH": PEER_LIBRARIES})
    assert result.returncode == 0, f"lldpcli ended with {result.returncode}:\n{result.stdout}\n{result.stderr}"
    return result.stdout
