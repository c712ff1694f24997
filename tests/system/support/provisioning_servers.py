"""Servers that a base station provisions itself from, and the files it expects of them: an HTTP server
(nginx), a TFTP server (dnsmasq), encrypted provisioning files and firmware update files, each made here from
the published formats."""

import hashlib

from .processes import port_is_open
from .waiting import wait_for

HTTP_PORT = 8080
FIRMWARE_DIGEST_TEXT = b"velkz7fw"
CONFIG_FILE_KEY = bytes.fromhex("5e0d9b27c41af36802e95d7cb14f6a38d2079ec53ba16f48c0e27d9a35b184f6")

NGINX_CONFIG = """
daemon off;
user root root;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log stderr info;
events {{ worker_connections 64; }}
http {{
    access_log {folder}/access.log;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
{content_types}
    server {{
        listen 127.0.0.1:{port};
        root {folder}/files;
    }}
}}
"""


def start_nginx(processes, folder, port, content_types="    default_type application/octet-stream;"):
    """nginx serving `folder`/files on `port`, logging to `folder`/access.log, once it listens.
    `content_types` are the http block's lines that say how files are typed."""
    (folder / "files").mkdir(parents=True)
    config = folder / "nginx.conf"
    config.write_text(NGINX_CONFIG.format(folder=folder, port=port, content_types=content_types))
    process = processes.start("nginx", "-p", folder, "-c", config)
    process.wait_for_port(port, "tcp")
    return process


class HttpServer:
    """nginx serving the files put in `files`. `requests()` lists the paths asked, in order."""

    def __init__(self, processes, folder, port=HTTP_PORT):
        self.folder = folder
        self.port = port
        self.files = folder / "files"
        self.process = start_nginx(processes, folder, port)

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path}"

    def put(self, name, content):
        path = self.files / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())

    def requests(self):
        log = self.folder / "access.log"
        lines = log.read_text().splitlines() if log.exists() else []
        return [line.split('"')[1].split()[1] for line in lines]


class TftpServer:
    """dnsmasq's TFTP server alone, on port 69 of loopback, serving the files put in `files`."""

    def __init__(self, processes, folder):
        self.files = folder / "files"
        self.files.mkdir(parents=True)
        self.process = processes.start(
            # In its debug mode it stays in the foreground, logs to standard error and keeps its user.
            "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=0", "--enable-tftp",
            f"--tftp-root={self.files}", "--listen-address=127.0.0.1", "--bind-interfaces")
        wait_for(lambda: port_is_open(69, "udp"), "the TFTP server")

    def put(self, name, content):
        path = self.files / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        path.chmod(0o644)


def settings_file(**values):
    """A provisioning file of settings. A value may be a (value, attributes) pair."""
    elements = []
    for name, value in values.items():
        text, attributes = value if isinstance(value, tuple) else (value, "")
        elements.append(f"<{name}{attributes}>{text}</{name}>")
    return ('<?xml version="1.0" encoding="utf-8"?>\n<settings><phone-settings>' + "".join(elements) +
            "</phone-settings></settings>\n")


def file_list(*urls):
    return ('<?xml version="1.0"?>\n<setting-files>' + "".join(f'<file url="{url}"/>' for url in urls) +
            "</setting-files>\n")


def firmware_settings(url):
    return f'<?xml version="1.0"?>\n<firmware-settings><firmware>{url}</firmware></firmware-settings>\n'


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) & 255
        state[i], state[j] = state[j], state[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 255
        j = (j + state[i]) & 255
        state[i], state[j] = state[j], state[i]
        out.append(byte ^ state[(state[i] + state[j]) & 255])
    return bytes(out)


def encrypted(mac, plain, secret=None):
    """The first form with the built-in key part, or the second with a secret."""
    mac = mac.encode()
    if secret is None:
        return b"\x77\x11\x89\x0f" + rc4(mac + CONFIG_FILE_KEY + mac, plain.encode())
    return b"\x77\x11\x89\x10" + rc4(mac + secret.encode() + mac, plain.encode())


def firmware_record(name, data, digest_text=FIRMWARE_DIGEST_TEXT):
    name = name.encode() if isinstance(name, str) else name
    data = data.encode() if isinstance(data, str) else data
    body = bytes([len(name)]) + name + len(data).to_bytes(3, "big") + data
    inner = hashlib.md5(body).hexdigest().encode()
    return body + hashlib.md5(digest_text + inner).hexdigest().encode()
