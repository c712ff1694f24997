"""Caller photos on a base station on the simulated board, called by SIPp after it registered the identity:
the photo that an INVITE names, served by nginx, reaches the ringing handset pixel for pixel as djpeg decodes
the same file; a caller known to the address book without a photo shows the avatar that the web folder holds;
the status of the ringing call shows the caller's markup as text; and a photo server that declares a body
beyond all reason leaves the call ringing without a photo and the base taking the next call."""

import http.client
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest
from PIL import Image

from support.processes import find_program
from support.provisioning_servers import start_nginx
from support.sipp_base import SippBase, passed
from support.sipp_calls import ack, invite
PHOTO_PORT = 8081
BOUNDLESS_PORT = 8082
WEB_PORT = 8080
AVATAR = Path(__file__).resolve().parents[2] / "html/img/avatar.bmp"
PHOTO_WIDTH, PHOTO_HEIGHT = 40, 50
KNOWN_CALLER = "4930123"

CARD = ("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carol Clark\r\nN:Clark;Carol\r\n"
        f"TEL;TYPE=CELL,VOICE:{KNOWN_CALLER}\r\nEND:VCARD\r\n")
PAGES = {"html/login.htm": "<html>login</html>", "html/index.htm": "<html>index</html>",
         "html/calls.htm": "<html>{ssi callstat 1}|{ssi callstat 2}</html>",
         "html/lang_en.txt": (Path(__file__).resolve().parents[2] / "html/lang_en.txt").read_text()}


def refused_on_the_handset(user, display="Bob", headers=""):
    """A call that rings until the handset refuses it with 486, perhaps before it has reported alerting."""
    return f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="refused on the handset">
  <send>{invite(display=display, user=user, headers=headers)}</send>
  <recv response="100"/>
  <recv response="180" optional="true"/>
  <recv response="486"/>
  <send>{ack(display, user)}</send>
</scenario>
"""


class RingingBase(SippBase):
    """callhub, voxpipe and simboard; identity 1 is 101, registered with SIPp, and rings handset 1."""

    def __init__(self, processes, folder):
        super().__init__(processes, folder, extra=f"<http_port>{WEB_PORT}</http_port>",
                         files={"adrbook/1/1.vcf": CARD, "html/img/avatar.bmp": AVATAR.read_bytes(), **PAGES})
        passed(self.registrar)

    def received_photo(self):
        """The pixel bytes that handset 1 was sent, once it has them all."""
        self.base.shows(r"^handset 1: photo 4000 bytes$")
        return (self.folder / "photo-handset-1.bin").read_bytes()


@pytest.fixture
def base(processes, tmp_path):
    return RingingBase(processes, tmp_path)


def handset_form(rgb):
    """RGB565 of each pixel, high byte first and every bit flipped, as the handset takes it."""
    sent = bytearray()
    for red, green, blue in rgb:
        high, low = (red & 0xF8) | green >> 5, ((green >> 2) & 7) << 5 | blue >> 3
        sent += bytes((~high & 0xFF, ~low & 0xFF))
    return bytes(sent)


def fit_to_photo(picture):
    """The centred part of the photo's shape, each photo pixel the rounded mean of those under it."""
    width, height = picture.size
    pixels = picture.load()
    if width * PHOTO_HEIGHT > height * PHOTO_WIDTH:
        cut = max(1, height * PHOTO_WIDTH // PHOTO_HEIGHT)
        left, top, part_width, part_height = (width - cut) // 2, 0, cut, height
    else:
        cut = max(1, width * PHOTO_HEIGHT // PHOTO_WIDTH)
        left, top, part_width, part_height = 0, (height - cut) // 2, width, cut

    def span(index, cells, start, length):
        first = start + index * length // cells
        return first, max(first + 1, start + (index + 1) * length // cells)

    fitted = []
    for y in range(PHOTO_HEIGHT):
        rows = range(*span(y, PHOTO_HEIGHT, top, part_height))
        for x in range(PHOTO_WIDTH):
            under = [pixels[column, row] for row in rows for column in range(*span(x, PHOTO_WIDTH, left, part_width))]
            fitted.append(tuple((sum(p[c] for p in under) + len(under) // 2) // len(under) for c in range(3)))
    return fitted


def make_photo(path):
    """A 90 x 80 colour picture, wider than the photo's shape, so that it is cut as well as scaled."""
    picture = Image.new("RGB", (90, 80))
    picture.putdata([(x * 255 // 89, y * 255 // 79, 255 if (x - 45) ** 2 + (y - 40) ** 2 < 400 else 40)
                     for y in range(80) for x in range(90)])
    picture.save(path, "JPEG", quality=90)


def test_a_callers_photo_reaches_the_handset_as_djpeg_decodes_it(base, processes, tmp_path):
    server = tmp_path / "photos"
    start_nginx(processes, server, PHOTO_PORT, "    types { image/jpeg jpg; }")
    make_photo(server / "files/caller.jpg")
    caller = base.caller("photo", refused_on_the_handset(
        "bob", headers=f"Call-Info: <http://127.0.0.1:{PHOTO_PORT}/caller.jpg>;purpose=icon\n"))

    sent = base.received_photo()
    base.console("hangup 1", "^handset 1: idle$")
    assert caller.wait() == 0, caller.output

    decoded = tmp_path / "caller.ppm"
    subprocess.run([find_program("djpeg"), "-ppm", "-outfile", decoded, server / "files/caller.jpg"], check=True)
    assert sent == handset_form(fit_to_photo(Image.open(decoded).convert("RGB")))
    assert "GET /caller.jpg" in (server / "access.log").read_text()


def test_a_known_caller_without_photo_sees_the_avatar_of_the_web_folder(base):
    caller = base.caller("known", refused_on_the_handset(KNOWN_CALLER))
    base.base.shows(rf'^handset 1: ringing, {KNOWN_CALLER} "Carol Clark"$')
    sent = base.received_photo()
    base.console("hangup 1", "^handset 1: idle$")
    assert caller.wait() == 0, caller.output

    avatar = Image.open(AVATAR)
    assert avatar.size == (PHOTO_WIDTH, PHOTO_HEIGHT)
    # The handset's top row comes first; an image library reads the file's bottom-up rows the same way.
    shown = [(((~sent[i] & 0xFF) << 8 | (~sent[i + 1] & 0xFF))) for i in range(0, len(sent), 2)]
    for (red, green, blue), value in zip(avatar.convert("RGB").getdata(), shown):
        assert abs(red - (value >> 11 << 3)) <= 8 and abs(green - ((value >> 5 & 0x3F) << 2)) <= 4 \
            and abs(blue - ((value & 0x1F) << 3)) <= 8


def test_the_status_of_a_ringing_call_shows_the_callers_markup_as_text(base):
    caller = base.caller("markup", refused_on_the_handset("555", display="<b>Eve</b>"))
    base.base.shows(r'^handset 1: ringing, 555 "<b>Eve</b>"$')
    connection = http.client.HTTPConnection("127.0.0.1", WEB_PORT, timeout=10)
    connection.request("POST", "/index.htm", "username=admin&password=quillmot",
                       {"Content-Type": "application/x-www-form-urlencoded"})
    cookie = connection.getresponse().getheader("Set-Cookie").split(";")[0]
    connection.close()
    connection = http.client.HTTPConnection("127.0.0.1", WEB_PORT, timeout=10)
    connection.request("GET", "/calls.htm", headers={"Cookie": cookie})
    page = connection.getresponse().read().decode()
    assert "&#60;b&#62;Eve&#60;/b&#62;" in page and "<b>" not in page
    assert "&#60;b&#62;Eve&#60;/b&#62; (555), ringing, " in page
    base.console("hangup 1", "^handset 1: idle$")
    assert caller.wait() == 0, caller.output


class BoundlessPhotos:
    """A photo server that promises more than any photo holds: /declared.jpg a Content-Length of two thousand
    million bytes, followed by two; /chunked.jpg a chunk of a quarter of a gigabyte, followed by as much as
    the reader takes. It records the paths asked for."""

    def __init__(self):
        self.asked = []
        owner = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                owner.asked.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/jpeg")
                if self.path == "/chunked.jpg":
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    self.wfile.write(b"fffffff\r\n")
                    try:
                        for _ in range(64):
                            self.wfile.write(b"\xff" * 32768)
                    except OSError:
                        pass  # the reader hung up, as it should
                else:
                    self.send_header("Content-Length", "2000000000")
                    self.end_headers()
                    self.wfile.write(b"\xff\xd8")
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", BOUNDLESS_PORT), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def boundless():
    server = BoundlessPhotos()
    yield server
    server.close()


@pytest.mark.parametrize("photo", ["declared.jpg", "chunked.jpg"])
def test_a_photo_beyond_any_size_leaves_the_call_ringing_and_the_base_alive(base, boundless, photo):
    caller = base.caller("boundless", refused_on_the_handset(
        "555", headers=f"Call-Info: <http://127.0.0.1:{BOUNDLESS_PORT}/{photo}>;purpose=icon\n"))
    base.logs(rf"Webclient: 127.0.0.1:{BOUNDLESS_PORT} /{photo} is larger than \d+ bytes")
    base.base.shows(r'^handset 1: ringing, 555 "Bob"$')
    base.console("hangup 1", "^handset 1: idle$")
    assert caller.wait() == 0, caller.output
    assert boundless.asked == [f"/{photo}"]

    # The next call rings as any does.
    second = base.caller("second", refused_on_the_handset("556", display="Carol"))
    base.base.shows(r'^handset 1: ringing, 556 "Carol"$')
    base.console("hangup 1", "^handset 1: idle$")
    assert second.wait() == 0, second.output
    assert base.base.callhub.running
