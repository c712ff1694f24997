"""Thousands of connections that never finish a request, some silent and some dripping a byte now and then,
take neither the administrator's login nor more than a bounded share of memory."""

import resource
import select
import socket
import threading
import time

from support.usage import usage
from support.web_base import HTTP_PORT, WebBase
from support.waiting import wait_for

IDLE, DRIPPING = 1000, 1000
MAX_CONNECTIONS = 48  # the server's bound
GROWTH_LIMIT_KIB = 16 * 1024


def open_clients(count):
    clients = []
    for _ in range(count):
        client = socket.socket()
        client.setblocking(False)
        client.connect_ex(("127.0.0.1", HTTP_PORT))
        clients.append(client)
    return clients


def settled(clients):
    """How many have been connected by the server's accept, whether it kept them or pushed them out since."""
    poller = select.poll()
    for client in clients:
        poller.register(client, select.POLLOUT)
    return len(poller.poll(0))


def drip(clients, byte):
    for client in clients:
        try:
            client.send(byte)
        except OSError:
            pass  # not connected yet, or pushed out by the server


def test_the_administrator_logs_in_beside_thousands_of_stalled_connections(processes, tmp_path):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    # The sanitizer's quarantine would hold freed memory back, hiding whether it is reused.
    base = WebBase(processes, tmp_path).start(log_level=3, env={"ASAN_OPTIONS": "quarantine_size_mb=1"})
    assert base.login()
    before = usage(base.callhub)["VmRSS"]

    idle = open_clients(IDLE)
    wait_for(lambda: settled(idle) == IDLE, "the server to take in the silent connections", timeout=60)
    dripping = open_clients(DRIPPING)
    stop = threading.Event()

    def keep_dripping():
        drip(dripping, b"GET /")
        while not stop.wait(0.05):
            drip(dripping, b"a")

    dripper = threading.Thread(target=keep_dripping)
    dripper.start()
    started = time.monotonic()
    try:
        wait_for(lambda: settled(dripping) > DRIPPING // 2, "the dripping connections to come in", timeout=60)
        session = base.login()
        assert session, "the administrator could not log in"
        assert "index page" in base.get("/index.htm", cookie=session).text
        login_seconds = time.monotonic() - started
        now = usage(base.callhub)
        held, growth = now["fds"], now["VmRSS"] - before
    finally:
        stop.set()
        dripper.join()
        for client in idle + dripping:
            client.close()
    print(f"logged in after {login_seconds:.2f} s among {IDLE + DRIPPING} stalled connections; "
          f"callhub held {held} descriptors and grew by {growth} KiB")
    assert held < MAX_CONNECTIONS + 32
    assert growth < GROWTH_LIMIT_KIB
    assert base.callhub.running
    wait_for(lambda: base.login(), "the server to serve logins once the stalled clients have gone")
