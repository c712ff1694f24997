"""Requests a second that callhub's web server answers over loopback: a static file (the style sheet), an
identity page, and the largest page (the settings file page, a template that also lists every setting), each
asked by a few clients on kept-alive connections, with how busy callhub was meanwhile. Run inside a network
namespace of its own, as scripts/bench does:

    pages_bench.py PROGRAM_FOLDER
"""

import multiprocessing
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests/system"))
sys.path.insert(0, str(ROOT / "bench"))
from figures import record  # noqa: E402
from support.media_link import NO_VOXPIPE_PORT  # noqa: E402
from support.usage import cpu_seconds  # noqa: E402

PORT = 8080
CLIENTS = 4
SECONDS = 3
LOGIN_TRIES, LOGIN_PAUSE_SECONDS = 100, 0.1  # callhub has ten seconds to start serving


def request(target, cookie):
    return (f"GET /{target} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: session={cookie}\r\n\r\n").encode()


def read_reply(connection, buffer):
    while b"\r\n\r\n" not in buffer:
        buffer += connection.recv(65536)
    head, _, rest = buffer.partition(b"\r\n\r\n")
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
    while len(rest) < length:
        rest += connection.recv(65536)
    return head, rest[length:], length


def client(target, cookie, results):
    connection = socket.create_connection(("127.0.0.1", PORT))
    ask = request(target, cookie)
    buffer, answered, deadline = b"", 0, time.monotonic() + SECONDS
    while time.monotonic() < deadline:
        connection.sendall(ask)
        head, buffer, _ = read_reply(connection, buffer)
        assert head.split(b" ")[1] == b"200", head
        answered += 1
    results.put(answered)


def measure(target, cookie, server):
    busy = cpu_seconds(server)
    results = multiprocessing.Queue()
    clients = [multiprocessing.Process(target=client, args=(target, cookie, results)) for _ in range(CLIENTS)]
    for one in clients:
        one.start()
    total = sum(results.get() for _ in clients)
    for one in clients:
        one.join()
    return total / SECONDS, (cpu_seconds(server) - busy) / SECONDS


def log_in():
    connection = socket.create_connection(("127.0.0.1", PORT))
    body = b"username=admin&password=quillmot"
    connection.sendall(b"POST /index.htm HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
    head, _, _ = read_reply(connection, b"")
    connection.close()
    return re.search(rb"session=([0-9a-z]+)", head).group(1).decode()


def main(programs):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with tempfile.TemporaryDirectory() as state:
        Path(state, "mac.txt").write_text("02:56:4B:12:34:56\n")
        Path(state, "rfpi.txt").write_text("3F2A1B0C9D")  # through the factory already
        Path(state, "settings.xml").write_text(
            '<?xml version="1.0"?>\n<settings><phone-settings><pnp_delay>0</pnp_delay>'
            '<setting_server>http://127.0.0.1:9/</setting_server></phone-settings></settings>\n')
        program = Path(programs).resolve() / "callhub"
        callhub = subprocess.Popen([program, "--media-port", str(NO_VOXPIPE_PORT), "--http-port", str(PORT),
                                    "--http-dir", f"{ROOT / 'html'}/"], cwd=state,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            cookie = None
            for _ in range(LOGIN_TRIES):
                try:
                    cookie = log_in()
                    break
                except (OSError, AttributeError):
                    time.sleep(LOGIN_PAUSE_SECONDS)
            page_bytes = read_reply_once("backup.htm", cookie)
            for name, target in (("static file", "style.css"), ("identity page", "line1.htm"),
                                 (f"largest page, {page_bytes} bytes,", "backup.htm")):
                rate, busy = measure(target, cookie, callhub.pid)
                print(f"{name} {target}: {rate:.0f} requests/s, callhub busy {busy:.0%} of one core")
                record(f"Web: {name} {target}", f"{rate:.0f} requests/s", f"callhub {busy:.0%} of a core")
        finally:
            callhub.terminate()
            callhub.wait()


def read_reply_once(target, cookie):
    connection = socket.create_connection(("127.0.0.1", PORT))
    connection.sendall(request(target, cookie))
    _, _, length = read_reply(connection, b"")
    connection.close()
    return length


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VELK_PROGRAMS", ROOT / "build/release/bin"))
