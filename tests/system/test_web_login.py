"""The doors of the web login tried the way a stranger would: a login that also carries a command, a form
posted from another site, a guessing loop on one connection, and logins by the ten thousand."""

import http.client
import re
import time
from urllib.parse import urlencode

from support.usage import usage
from support.web_base import ADMIN, HTTP_PORT, PASSWORD, WebBase
from support.waiting import wait_for

GUESSING_S = 4
FREE_FAILURES = 3  # the base's allowance before a wait
LOGINS = 10_000
GROWTH_LIMIT_KIB = 4 * 1024  # 10,000 kept sessions would take some 40 MB


def stored(base, key):
    """The value of a setting in the settings file as callhub last wrote it."""
    match = re.search(rf"<{key}[^>]*>([^<]*)</{key}>", (base.state / "settings.xml").read_text())
    return match and match.group(1)


def post(base, target, fields, cookie=None, headers=None):
    return base.request("POST", target, urlencode(fields), cookie=cookie, headers=headers)


def test_a_request_with_the_password_only_logs_in(processes, tmp_path):
    base = WebBase(processes, tmp_path).start()
    attack = urlencode({"username": ADMIN, "password": PASSWORD, "save": "1", "base_name": "taken"})
    reply = base.get(f"/index.htm?{attack}")
    assert reply.status == 200 and "index page" in reply.text
    assert stored(base, "base_name") != "taken"
    session = re.match(r"session=(\w+)", reply.getheader("Set-Cookie")).group(1)

    assert "settings page" in base.get("/settings.htm?reboot=1", cookie=session).text
    base.callhub.expect("Form command reboot refused")
    post(base, "/index.htm", {"username": ADMIN, "password": PASSWORD, "save": "1", "base_name": "taken"},
         cookie=session)
    assert stored(base, "base_name") != "taken"

    assert post(base, "/settings.htm", {"save": "1", "base_name": "front-office"}, cookie=session).status == 200
    assert stored(base, "base_name") == "front-office"


def test_a_form_posted_from_another_site_is_refused(processes, tmp_path):
    base = WebBase(processes, tmp_path).start()
    session = base.login()
    host = f"127.0.0.1:{HTTP_PORT}"
    for source in ({"Origin": "http://evil.example"}, {"Referer": "http://evil.example/page.htm"},
                   {"Origin": "null"}):
        reply = post(base, "/settings.htm", {"save": "1", "base_name": "evil"}, cookie=session,
                     headers={"Host": host, **source})
        assert reply.status == 403, source
    assert stored(base, "base_name") != "evil"

    reply = post(base, "/settings.htm", {"save": "1", "base_name": "front-office"}, cookie=session,
                 headers={"Host": host, "Origin": f"http://{host}"})
    assert reply.status == 200 and stored(base, "base_name") == "front-office"


def test_guessing_passwords_on_one_connection_is_slowed_to_a_few_a_minute(processes, tmp_path):
    base = WebBase(processes, tmp_path).start(log_level=3)
    connection = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=10)

    def attempt(password):
        connection.request("POST", "/index.htm", urlencode({"username": ADMIN, "password": password}),
                           {"Content-Type": "application/x-www-form-urlencoded"})
        reply = connection.getresponse()
        reply.read()
        return reply.status

    assert [attempt(f"guess{n}") for n in range(FREE_FAILURES)] == [403] * FREE_FAILURES
    checked = refused = 0
    started = time.monotonic()
    while time.monotonic() - started < GUESSING_S:
        status = attempt(f"guess{checked + refused}")
        assert status in (403, 429)
        checked, refused = checked + (status == 403), refused + (status == 429)
    rate = checked / GUESSING_S
    print(f"{checked} of {checked + refused} guesses checked in {GUESSING_S} s: {rate:.2f} a second")
    assert checked <= 3 and refused > 100

    waited = time.monotonic()
    wait_for(lambda: attempt(PASSWORD) == 200, "the wait to pass and the right password to log in", timeout=70)
    print(f"the right password logged in {time.monotonic() - waited:.1f} s after the last guess")
    assert attempt("guess") == 403  # the success forgave the address


def test_ten_thousand_logins_leave_memory_flat(processes, tmp_path):
    base = WebBase(processes, tmp_path).start(log_level=3, env={"ASAN_OPTIONS": "quarantine_size_mb=1"})
    connection = http.client.HTTPConnection("127.0.0.1", HTTP_PORT, timeout=10)
    body = urlencode({"username": ADMIN, "password": PASSWORD})

    def log_in():
        connection.request("POST", "/index.htm", body, {"Content-Type": "application/x-www-form-urlencoded"})
        reply = connection.getresponse()
        reply.read()
        return re.match(r"session=(\w+)", reply.getheader("Set-Cookie") or "").group(1)

    for _ in range(100):
        log_in()
    before = usage(base.callhub)["VmRSS"]
    sessions = [log_in() for _ in range(LOGINS)]
    growth = usage(base.callhub)["VmRSS"] - before
    print(f"{LOGINS} more logins grew callhub by {growth} KiB")
    assert growth < GROWTH_LIMIT_KIB
    assert "settings page" in base.get("/settings.htm", cookie=sessions[-1]).text
    assert "login page" in base.get("/settings.htm", cookie=sessions[0]).text  # long since replaced
