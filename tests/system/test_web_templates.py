"""Pages of the web folder expanded by the real callhub: conditions and variables after a login, and the
registrar's reason phrase shown as text, whatever markup the registrar puts into it."""

import socket
import threading

import pytest

from support.registrar import REGISTRAR_PORT
from support.waiting import wait_for
from support.web_base import WebBase

HOSTILE_REASON = "<script>alert(1)</script>"

PAGE = ("<p>{ssi regstat 1}</p><i>{ssi set x 1}{ssi if x 1}yes{ssi fi x 1}{ssi if x 2}no{ssi fi x 2}</i>"
        "<b>{ssi var-html x}</b><s>{ssi nonsense}</s>")


class RefusingRegistrar:
    """Answers every REGISTER with 403 and a reason phrase of markup."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", REGISTRAR_PORT))
        self.socket.settimeout(0.2)
        self.registers = 0
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                data, peer = self.socket.recvfrom(65536)
            except socket.timeout:
                continue
            lines = data.decode(errors="replace").split("\r\n")
            if not lines[0].startswith("REGISTER"):
                continue
            self.registers += 1
            copied = [line for line in lines[1:]
                      if line.split(":")[0].lower() in ("via", "from", "to", "call-id", "cseq")]
            reply = "\r\n".join([f"SIP/2.0 403 {HOSTILE_REASON}", *copied, "Content-Length: 0", "", ""])
            self.socket.sendto(reply.encode(), peer)

    def close(self):
        self.running = False
        self.thread.join()
        self.socket.close()


@pytest.fixture
def registrar():
    peer = RefusingRegistrar()
    yield peer
    peer.close()


@pytest.fixture
def base(processes, tmp_path):
    identity = ' idx="1"'
    web = WebBase(processes, tmp_path, user_active=("true", identity), user_name=("101", identity),
                  user_host=("127.0.0.1", identity), user_pass=("pw", identity))
    (web.web / "reg.htm").write_text(PAGE)
    return web


def test_a_page_is_expanded_after_login_and_a_hostile_reason_phrase_shows_as_text(base, registrar):
    base.start()
    assert "login page" in base.get("/reg.htm").text
    session = base.login()
    assert session

    wait_for(lambda: registrar.registers, "a REGISTER")
    page = wait_for(lambda: (text := base.get("/reg.htm", cookie=session).text) and "403" in text and text,
                    "the refusal on the page")
    assert "<script>" not in page
    assert "<p>403 &#60;script&#62;alert(1)&#60;/script&#62;" in page
    assert "<i>yes</i><b>1</b><s></s>" in page
    base.callhub.expect("Unknown SSI command nonsense")
