"""The name, TFTP and web servers that the resolver and the download clients meet: dnsmasq and Apache, run
from build/peers with a configuration of the test's own, and the driver that puts callhub's clients to work.

Both servers would change to a user of their own when started as root, and this network's user namespace
maps root alone, so they run as an ordinary user of a nested namespace; low ports are opened to every user
of the test's network instead."""

import base64
import hashlib
import re
from pathlib import Path

from .processes import find_program, run

NESTED_USER = ["--user", "--map-user=1000", "--map-group=1000"]
KEEP_ALIVE_PORT, CLOSING_PORT = 8080, 8081  # Apache's two sites


def open_low_ports():
    Path("/proc/sys/net/ipv4/ip_unprivileged_port_start").write_text("0")


def start_as_user(processes, name, *arguments):
    return processes.start("unshare", *NESTED_USER, find_program(name), *arguments)


def start_dnsmasq(processes, *options, tftp_root=None):
    """dnsmasq on 127.0.0.1 port 53 (and 69 with a TFTP folder), answering from the given records alone."""
    open_low_ports()
    tftp = ["--enable-tftp", f"--tftp-root={tftp_root}"] if tftp_root else []
    server = start_as_user(processes, "dnsmasq", "--keep-in-foreground", "--log-facility=-", "--log-queries",
                           "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--listen-address=127.0.0.1",
                           "--bind-interfaces", "--pid-file=", "--local-ttl=300", *tftp, *options)
    server.wait_for_port(53, "udp")
    if tftp_root:
        server.wait_for_port(69, "udp")
    return server


APACHE_MODULES = ["mpm_prefork", "authz_core", "authn_core", "authn_file", "auth_basic", "auth_digest",
                  "authz_user", "mime", "cgi", "alias"]

# It pauses after its first lines, so that Apache has to send before it knows the length.
CHUNKED_SCRIPT = """#!/usr/bin/python3
import sys, time
sys.stdout.write("Content-Type: text/plain\\r\\n\\r\\n")
for i in range(200):
    sys.stdout.write("line %d of a body without a length\\n" % i)
    sys.stdout.flush()
    if i < 2:
        time.sleep(0.2)
"""


# A non-parsed-header script writes the whole response itself: this one has neither length nor chunks, so its
# body ends with the connection.
UNTIL_CLOSE_SCRIPT = """#!/usr/bin/python3
import sys
sys.stdout.write("HTTP/1.1 200 OK\\r\\nContent-Type: text/plain\\r\\nConnection: close\\r\\n\\r\\n")
for i in range(200):
    sys.stdout.write("line %d of a body without a length\\n" % i)
"""


class Apache:
    """Apache with two sites: keep-alive on at KEEP_ALIVE_PORT, off at CLOSING_PORT. /files is open, /basic and /digest
    want user "alice" with password "secret", /cgi/chunked sends a body without a length, which Apache chunks,
    and /cgi/nph-until-close one that ends with the connection."""

    USER, PASSWORD, REALM = "alice", "secret", "velk test"

    def __init__(self, processes, folder):
        self.folder = folder
        self.files = folder / "www/files"
        for area in ("files", "basic", "digest", "cgi"):
            (folder / "www" / area).mkdir(parents=True, exist_ok=True)
        (folder / "www/basic/hello.txt").write_text("behind Basic\n")
        (folder / "www/digest/hello.txt").write_text("behind Digest\n")
        for name, text in (("chunked", CHUNKED_SCRIPT), ("nph-until-close", UNTIL_CLOSE_SCRIPT)):
            script = folder / "www/cgi" / name
            script.write_text(text)
            script.chmod(0o755)
        self._write_passwords()
        config = folder / "apache.conf"
        config.write_text(self._config())
        open_low_ports()
        self.process = start_as_user(processes, "apache2", "-X", "-f", config)
        self.process.wait_for_port(KEEP_ALIVE_PORT, "tcp")
        self.process.wait_for_port(CLOSING_PORT, "tcp")

    def _write_passwords(self):
        sha = base64.b64encode(hashlib.sha1(self.PASSWORD.encode()).digest()).decode()
        (self.folder / "basic.passwd").write_text(f"{self.USER}:{{SHA}}{sha}\n")
        ha1 = hashlib.md5(f"{self.USER}:{self.REALM}:{self.PASSWORD}".encode()).hexdigest()
        (self.folder / "digest.passwd").write_text(f"{self.USER}:{self.REALM}:{ha1}\n")

    def _config(self):
        root = find_program("apache2").replace("/usr/sbin/apache2", "/usr/lib/apache2")
        www = self.folder / "www"
        modules = "\n".join(f"LoadModule {name}_module {root}/modules/mod_{name}.so" for name in APACHE_MODULES)
        return f"""ServerRoot {root}
ServerName localhost
PidFile {self.folder}/apache.pid
ErrorLog {self.folder}/apache-error.log
{modules}
TypesConfig /dev/null
AddType text/plain .txt
Listen 127.0.0.1:{KEEP_ALIVE_PORT}
Listen 127.0.0.1:{CLOSING_PORT}
DocumentRoot {www}
<Directory {www}>
    Require all granted
</Directory>
<Directory {www}/basic>
    AuthType Basic
    AuthName "{self.REALM}"
    AuthBasicProvider file
    AuthUserFile {self.folder}/basic.passwd
    Require valid-user
</Directory>
<Directory {www}/digest>
    AuthType Digest
    AuthName "{self.REALM}"
    AuthDigestProvider file
    AuthUserFile {self.folder}/digest.passwd
    Require valid-user
</Directory>
ScriptAlias /cgi/ {www}/cgi/
<VirtualHost 127.0.0.1:{KEEP_ALIVE_PORT}>
    KeepAlive On
</VirtualHost>
<VirtualHost 127.0.0.1:{CLOSING_PORT}>
    KeepAlive Off
</VirtualHost>
"""


TRANSFER = re.compile(r"code (\d+) length (\d+) md5 (\w+) type (.+?) pieces (\d+) maxrss_kb (\d+)")


def transfers(output):
    """What the driver printed for each transfer: code, length, md5, content type, pieces, peak memory."""
    return [dict(zip(("code", "length", "md5", "type", "pieces", "maxrss_kb"), match.groups()))
            for match in TRANSFER.finditer(output)]


def drive(*words):
    """Runs callhub's clients through the driver and returns what it printed."""
    return run("download_driver", *map(str, words), timeout=120)


def md5_of(path):
    return hashlib.md5(Path(path).read_bytes()).hexdigest()


def make_file(path, size):
    """A file of that size whose bytes are not all alike."""
    pattern = bytes(range(256)) * 4096
    data = (pattern * (size // len(pattern) + 1))[:size]
    Path(path).write_bytes(data)
    return path
