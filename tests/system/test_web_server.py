"""callhub's web server on loopback: the login, the session cookie and its end, the public files, static
validators, the settings download with its passwords masked, HTTPS with an old-TLS peer and its clean end, and
the framing of hostile or pipelined requests on a real socket."""

import re

import pytest

from support.media_tools import Capture, tshark
from support.web_base import (ADMIN, HTTPS_PORT, PASSWORD, WebBase, gnutls_exchange, make_certificate,
                              raw_exchange)


@pytest.fixture
def base(processes, tmp_path):
    return WebBase(processes, tmp_path, http_password2="second-secret")


def test_a_login_gives_a_strict_cookie_that_opens_the_pages_until_logout(base):
    base.start()
    assert "login page" in base.get("/settings.htm").text
    assert "login page" in base.get("/img/private.gif").text

    response = base.request("POST", "/index.htm", f"username={ADMIN.upper()}&password={PASSWORD}")
    assert response.status == 200 and "index page" in response.text
    cookie = response.getheader("Set-Cookie")
    assert re.fullmatch(r"session=[0-9a-z]{20}; HttpOnly; SameSite=Strict", cookie)
    session = cookie.split(";")[0].split("=")[1]
    base.callhub.expect("Web interface login")

    assert "settings page" in base.get("/settings.htm", cookie=session).text
    assert base.get("/img/private.gif", cookie=session).text == "GIF89a a picture behind the login"
    assert "index page" in base.get("/", cookie=session).text

    assert "login page" in base.get("/login.htm", cookie=session).text  # logging out
    base.callhub.expect(f"Session {session} expired")
    assert "login page" in base.get("/settings.htm", cookie=session).text


@pytest.mark.parametrize("user, password", [(ADMIN, PASSWORD.upper()), ("nobody", PASSWORD), ("", "")])
def test_a_wrong_login_is_sent_back_to_the_login_page(base, user, password):
    base.start()
    response = base.request("POST", "/index.htm", f"username={user}&password={password}")
    if user or password:
        assert response.status == 403 and "login page" in response.text
    else:  # nothing was typed: the form itself
        assert response.status == 302 and response.getheader("Location") == "login.htm"
    assert response.getheader("Set-Cookie") is None


def test_the_second_user_logs_in_too(base):
    base.start()
    assert base.login("admin", "second-secret") is None
    assert base.login("", "second-secret") is None
    assert base.login(ADMIN, "second-secret") is None
    base.settings["http_username2"] = "clerk"
    base.callhub.stop()
    base.start()
    assert base.login("CLERK", "second-secret")


def test_public_files_and_the_status_file_need_no_session(base):
    base.start()
    assert base.get("/style.css").text == "body { color: black }"
    assert base.get("/img/login.gif").text == "GIF89a login picture"
    assert "login page" in base.get("/img/login.gif?x=1").text  # a query makes it another target
    status = base.get("/status.xml")
    assert status.text == "<status>status file</status>"
    assert status.getheader("Content-Type") == "application/octet-stream"


def test_static_files_are_revalidated_by_their_tag(base):
    base.start()
    first = base.get("/style.css")
    tag = first.getheader("ETag")
    assert re.fullmatch(r'"[0-9a-f]{20}"', tag)
    assert first.getheader("Cache-Control") == "public" and first.getheader("Last-Modified").endswith(" GMT")
    again = base.get("/style.css", headers={"If-None-Match": tag})
    assert again.status == 304 and again.text == "" and again.getheader("ETag") == tag
    assert base.get("/img/login.gif").getheader("ETag") != tag


def test_settings_download_masks_the_passwords(base):
    base.start()
    session = base.login()
    download = base.get("/settings.xml", cookie=session)
    assert download.status == 200 and download.getheader("Content-Type") == "application/octet-stream"
    assert "<http_port" in download.text
    assert PASSWORD not in download.text and "second-secret" not in download.text
    assert "**********" in download.text
    assert "login page" in base.get("/settings.xml").text


def test_paths_out_of_the_web_folder_are_not_found(base):
    (base.state / "privatekey.txt").write_text("the device key")
    base.start()
    session = base.login()
    for target in ["/../nv/privatekey.txt", "/img/..%2F../nv/privatekey.txt", "/img/..\\..\\nv/privatekey.txt",
                   "//etc/passwd", "/missing.gif"]:
        reply = raw_exchange(f"GET {target} HTTP/1.1\r\nCookie: session={session}\r\nConnection: close\r\n\r\n"
                             .encode())
        assert reply.startswith(b"HTTP/1.1 404 Not Found\r\n"), target
        assert b"device key" not in reply


def test_requests_are_framed_bounded_and_closed_when_asked(base):
    base.start()
    pipelined = raw_exchange(b"\r\nGET /style.css HTTP/1.1\r\n\r\nGET /img/login.gif HTTP/1.0\r\n\r\n")
    assert pipelined.count(b"HTTP/1.1 200 Ok") == 1 and pipelined.count(b"HTTP/1.0 200 Ok") == 1
    assert pipelined.index(b"color: black") < pipelined.index(b"login picture")  # and then it closed

    assert raw_exchange(b"GET /" + b"a" * 20000).startswith(b"HTTP/1.0 400 Bad Request\r\n")
    too_long = b"POST /index.htm HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"
    assert raw_exchange(too_long).startswith(b"HTTP/1.0 413 ")
    assert raw_exchange(b"POST /index.htm HTTP/1.1\r\nContent-Length: -5\r\n\r\n").startswith(b"HTTP/1.0 400 ")
    assert raw_exchange(b"HTTP/1.1 200 Ok\r\n\r\n", timeout=1) == b""  # a response gets no answer

    session = base.login()
    unknown = raw_exchange(f"HEAD / HTTP/1.1\r\nCookie: session={session}\r\nConnection: close\r\n\r\n".encode())
    assert unknown.startswith(b"HTTP/1.1 501 Not Implemented\r\n")


def test_https_serves_the_login_and_the_pages_over_old_tls(base):
    make_certificate(base.state)
    base.start()
    base.callhub.wait_for_port(HTTPS_PORT, "tcp")
    reply, errors = gnutls_exchange(b"GET /index.htm HTTP/1.1\r\nConnection: close\r\n\r\n")
    assert b"HTTP/1.1 302 Moved Temporarily\r\nLocation: login.htm\r\n" in reply, errors

    body = f"username={ADMIN}&password={PASSWORD}".encode()
    login = (b"POST /index.htm HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             b"Connection: close\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
    reply, errors = gnutls_exchange(login)
    assert b"Set-Cookie: session=" in reply and b"index page" in reply, errors


# gnutls-cli ends its side with a close_notify once its input is done. Whichever side ends first, the other
# answers with its own (RFC 2246, 7.2.1) and the connection closes with FINs: a server that closed with the
# client's close_notify unread would answer it with a reset.
def test_https_connections_end_with_close_notify_both_ways_and_no_reset(base, tmp_path):
    make_certificate(base.state)
    base.start()
    base.callhub.wait_for_port(HTTPS_PORT, "tcp")
    capture = Capture(base.processes, tmp_path, HTTPS_PORT, "https", protocol="tcp")
    for request in (b"GET /index.htm HTTP/1.1\r\nConnection: close\r\n\r\n", b"GET /index.htm HTTP/1.1\r\n\r\n"):
        reply, errors = gnutls_exchange(request)
        assert b"HTTP/1.1 302 Moved Temporarily\r\n" in reply, errors
        assert b"Peer has closed the GnuTLS connection" in reply, (request, reply, errors)
    decode_as = f"tcp.port=={HTTPS_PORT},tls"
    server_fin = f"tcp.flags.fin == 1 && tcp.srcport == {HTTPS_PORT}"
    written = capture.stop(decode_as, f"tcp.stream == 1 && {server_fin}")
    assert len(tshark(written, "-Y", server_fin).splitlines()) == 2
    assert tshark(written, "-Y", "tcp.flags.reset == 1") == ""
