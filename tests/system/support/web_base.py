"""A base station whose web server a test reaches on loopback: callhub in a persistent folder of its own,
with a web folder of a few pages and pictures, and clients that speak raw HTTP to it."""

import http.client
import re
import socket
import subprocess

from .base_station import state_folder
from .media_link import NO_VOXPIPE_PORT
from .processes import find_program
from .provisioning_servers import settings_file

HTTP_PORT = 8080
HTTPS_PORT = 8443
ADMIN, PASSWORD = "admin", "quillmot"  # the factory login

PAGES = {
    "login.htm": "<html><form action=/index.htm method=post>login page</form></html>",
    "index.htm": "<html>index page</html>",
    "status.xml": "<status>status file</status>",
    "settings.htm": "<html>settings page</html>",
    "style.css": "body { color: black }",
    "img/login.gif": "GIF89a login picture",
    "img/private.gif": "GIF89a a picture behind the login",
    "a.min.js": "var script;",
}


def make_web_folder(folder):
    for name, text in PAGES.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)
    return folder


class WebBase:
    """callhub with its web server on HTTP_PORT and HTTPS_PORT."""

    def __init__(self, processes, tmp_path, **settings):
        self.state = state_folder(tmp_path, {"rfpi.txt": "3F2A1B0C9D"})  # through the factory already
        self.web = make_web_folder(tmp_path / "html")
        self.settings = {"pnp_delay": "0", "setting_server": "http://127.0.0.1:9/none.xml", "http_port": str(HTTP_PORT), "https_port": str(HTTPS_PORT), **settings}
        self.processes = processes
        self.callhub = None

    def start(self, log_level=9, env=None):
        (self.state / "settings.xml").write_text(settings_file(**self.settings))
        self.callhub = self.processes.start("callhub", "--log", log_level, "--media-port", NO_VOXPIPE_PORT,
                                            "--http-dir", f"{self.web}/", cwd=self.state, env=env)
        self.callhub.wait_for_port(HTTP_PORT, "tcp")
        return self

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=10)

    def get(self, target, cookie=None, headers=None):
        return self.request("GET", target, cookie=cookie, headers=headers)

    def request(self, method, target, body=None, cookie=None, headers=None):
        connection = self.connection()
        all_headers = dict(headers or {})
        if cookie:
            all_headers["Cookie"] = f"session={cookie}"
        if body is not None:
            all_headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
        connection.request(method, target, body=body, headers=all_headers)
        response = connection.getresponse()
        response.text = response.read().decode(errors="replace")
        connection.close()
        return response

    def login(self, user=ADMIN, password=PASSWORD):
        """The session id, or None when the login was refused."""
        response = self.request("POST", "/index.htm", f"username={user}&password={password}")
        match = re.match(r"session=([0-9a-z]+)", response.getheader("Set-Cookie") or "")
        return match and match.group(1)


def raw_exchange(data, port=HTTP_PORT, timeout=5):
    """Sends bytes and returns all that comes back until the server closes or stays silent."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as client:
        client.sendall(data)
        received = b""
        try:
            while chunk := client.recv(65536):
                received += chunk
        except socket.timeout:
            pass
        return received


def make_certificate(folder, name="base.example"):
    """A key and a self-signed certificate, as the base keeps them."""
    key, certificate = folder / "privatekey.txt", folder / "certificate.txt"
    subprocess.run([find_program("openssl"), "genrsa", "-traditional", "-out", key, "1024"], check=True,
                   capture_output=True)
    subprocess.run([find_program("openssl"), "req", "-x509", "-new", "-key", key, "-out", certificate, "-days",
                    "30", "-subj", f"/CN={name}"], check=True, capture_output=True)
    return key, certificate


OLD_TLS = "NONE:+VERS-TLS1.0:+RSA:+ARCFOUR-128:+SHA1:+MD5:+COMP-NULL:+SIGN-ALL"


def gnutls_exchange(request, port=HTTPS_PORT):
    """One request over the base's TLS through gnutls-cli; what came back after the handshake."""
    result = subprocess.run([find_program("gnutls-cli"), "--insecure", f"--priority={OLD_TLS}", "--port",
                             str(port), "127.0.0.1"], input=request, capture_output=True, timeout=30)
    return result.stdout, result.stderr
