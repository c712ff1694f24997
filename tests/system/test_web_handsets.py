"""The web pages' handset downloads on a base station on the simulated board: the screenshot button asks
handset 1 for its screen, and screen.bmp is that screen as an image library reads it; contacts written by an
independent vCard writer and uploaded come back in contacts.vcf as that library reads them, and name the
callers whose numbers they carry, in whatever form the writer gave them."""

import http.client
import io
import re
import socket

import pytest
import vobject
from PIL import Image

from support.base_station import RFPI, BaseStation, handset_learned
from support.provisioning_servers import settings_file

HANDSET_1_IPUI = "027A4D1001"
WEB_PORT = 8080
SIP_PORT = 5070
PAGES = {"html/login.htm": "<html>login</html>", "html/index.htm": "<html>index</html>",
         "html/dect.htm": "<html>dect</html>",
         # What the book page's top part shows of an upload, and clears.
         "html/book.htm": "<html>{ssi set line 1}book|saved={ssi var saved}|refused={ssi var refused}|"
                          "{ssi var refusals}{ssi set saved}{ssi set refused}{ssi set refusals}</html>"}


class Web:
    """A logged-in browser session, speaking plain HTTP."""

    def __init__(self):
        reply = self.request("POST", "/index.htm", "username=admin&password=quillmot",
                             {"Content-Type": "application/x-www-form-urlencoded"})
        self.cookie = re.match(r"session=[0-9a-z]+", reply.getheader("Set-Cookie")).group(0)

    @staticmethod
    def request(method, target, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", WEB_PORT, timeout=10)
        connection.request(method, target, body=body, headers=headers or {})
        reply = connection.getresponse()
        reply.body = reply.read()
        connection.close()
        return reply

    def get(self, target):
        return self.request("GET", target, headers={"Cookie": self.cookie})

    def post(self, target, body, content_type):
        return self.request("POST", target, body, {"Cookie": self.cookie, "Content-Type": content_type})


@pytest.fixture
def base(processes, tmp_path):
    settings = settings_file(pnp_delay="0", setting_server="http://127.0.0.1:9/", http_port=str(WEB_PORT),
                             sip_port=str(SIP_PORT), user_active=("true", ' idx="1"'),
                             user_ipui=(HANDSET_1_IPUI, ' idx="1"'))
    station = BaseStation(processes, tmp_path, {"settings.xml": settings, "rfpi.txt": RFPI, **PAGES})
    station.console("pair 1", "^handset 1: registered")
    station.logs(handset_learned(1, HANDSET_1_IPUI))
    station.callhub.wait_for_port(WEB_PORT, "tcp")
    return station


def screen_colour(x, y):
    """What simboard's handset shows, as RGB565 (red x / 4, green y / 2, blue x XOR y), widened to 8 bits as
    the base does: the low bits set."""
    return (x // 4) << 3 | 7, (y // 2) << 2 | 3, ((x ^ y) & 31) << 3 | 7


def test_the_screenshot_button_brings_the_handsets_screen_as_screen_bmp(base):
    web = Web()
    assert web.post("/dect.htm", "screenshot=1&handset=1", "application/x-www-form-urlencoded").status == 200
    base.shows("^handset 1: screenshot sent, 256 blocks$")

    reply = web.get("/screen.bmp")
    assert reply.status == 200 and reply.getheader("Content-Type") == "image/bmp"
    screen = Image.open(io.BytesIO(reply.body))
    assert screen.size == (128, 128) and screen.mode == "RGB"
    pixels = screen.load()
    wrong = [(x, y) for y in range(128) for x in range(128) if pixels[x, y] != screen_colour(x, y)]
    assert not wrong, f"{len(wrong)} pixels differ, the first at {wrong[0]}"


def make_contacts():
    cards = []
    for name, family, given, numbers in [("Ann Lee", "Lee", "Ann", {"CELL": "0171234", "HOME": "030111"}),
                                         ("Bo Berg", "Berg", "Bo", {"WORK": "040222"})]:
        card = vobject.vCard()
        card.add("fn").value = name
        card.add("n").value = vobject.vcard.Name(family=family, given=given)
        for kind, number in numbers.items():
            tel = card.add("tel")
            tel.value = number
            tel.type_param = [kind, "VOICE"]
        cards.append(card)
    return cards


def numbers_of(card):
    return {tel.value: sorted(kind for kind in tel.params["TYPE"] if kind != "VOICE") for tel in card.tel_list}


def upload_contacts(web, upload):
    boundary = "----velkbook"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"handset\"\r\n\r\n1\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"vcard\"; filename=\"book.vcf\"\r\n"
            "Content-Type: text/vcard\r\n\r\n").encode() + upload + (
        f"\r\n--{boundary}\r\nContent-Disposition: form-data; name=\"adrbook\"\r\n\r\nUpload\r\n"
        f"--{boundary}--\r\n").encode()
    # The page that the upload sends back chooses identity 1 for the download.
    reply = web.post("/book.htm", body, f"multipart/form-data; boundary={boundary}")
    assert reply.status == 200
    return reply.body.decode()


def test_uploaded_contacts_come_back_in_contacts_vcf(base):
    web = Web()
    written = make_contacts()
    upload_contacts(web, "".join(card.serialize() for card in written).encode())
    reply = web.get("/contacts.vcf")
    assert reply.status == 200 and reply.getheader("Content-Type") == "text/vcf"
    read = {card.fn.value: card for card in vobject.readComponents(reply.body.decode())}
    assert sorted(read) == ["Ann Lee", "Bo Berg"]
    for card in written:
        back = read[card.fn.value]
        assert (back.n.value.family, back.n.value.given) == (card.n.value.family, card.n.value.given)
        assert numbers_of(back) == numbers_of(card)


# A number in each form that contact programs write, as the vCard writer writes it, and as a caller's From
# brings it: (name, TEL value, TEL parameters, caller's number).
NUMBER_FORMS = [("Ann Cell", "0171", {"type_param": "CELL"}, "0171"),
                ("Bo Work", "0302", {"type_param": ["work", "voice"]}, "0302"),
                ("Cy Quoted", "0173", {"type_param": "cell,voice"}, "0173"),
                ("Di Home", "tel:+1-555-0100", {"type_param": "home", "value_param": "uri"}, "+15550100"),
                ("Gil Plain", "0305", {}, "0305"),
                ("Hal Voice", "+49 30 1234-5", {"type_param": "voice"}, "+493012345"),
                ("Ivy Uri", "tel:+1-555-0101", {"value_param": "uri"}, "+15550101")]
# vCard 2.1, which the writer does not write, as an older program does: (card, name, caller's number).
OLDER_CARDS = [("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Old;Ed\r\nFN:Ed Old\r\nTEL;HOME:0304\r\nEND:VCARD\r\n",
                "Ed Old", "0304"),
               ("BEGIN:VCARD\r\nVERSION:2.1\r\nN:Bare;Jo\r\nFN:Jo Bare\r\nTEL;VOICE:0306\r\nEND:VCARD\r\n",
                "Jo Bare", "0306")]


def contact(name, number=None, parameters=None):
    card = vobject.vCard()
    card.add("fn").value = name
    given, family = name.split()
    card.add("n").value = vobject.vcard.Name(family=family, given=given)
    if number:
        tel = card.add("tel")
        tel.value = number
        for key, value in parameters.items():
            setattr(tel, key, value)
    else:
        card.add("email").value = f"{given.lower()}@example.com"
    return card


def ring_from(number):
    """A direct call from `number`, which the handset refuses once it rings with the name it shows."""
    caller = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    caller.bind(("127.0.0.1", 0))
    caller.settimeout(10)
    port = caller.getsockname()[1]
    invite = (f"INVITE sip:127.0.0.1:{SIP_PORT} SIP/2.0\r\n"
              f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK-{port}\r\n"
              f"From: <sip:{number}@127.0.0.1>;tag=t{port}\r\n"
              f"To: <sip:127.0.0.1:{SIP_PORT}>\r\n"
              f"Call-ID: {port}@127.0.0.1\r\n"
              "CSeq: 1 INVITE\r\n"
              f"Contact: <sip:caller@127.0.0.1:{port}>\r\n"
              "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
    caller.sendto(invite.encode(), ("127.0.0.1", SIP_PORT))
    return caller


def test_uploaded_numbers_in_every_form_name_their_callers(base):
    cards = [contact(name, number, parameters) for name, number, parameters, _ in NUMBER_FORMS]
    cards.append(contact("Fay None"))
    web = Web()
    page = upload_contacts(web, ("".join(card.serialize() for card in cards) +
                                 "".join(card for card, _, _ in OLDER_CARDS)).encode())
    # The cards with numbers are stored; the one without is named, and is not in the book.
    assert 'saved=true|refused=true|Contact "Fay None": no number</html>' in page
    base.logs(r'Imported contact "Fay None" has no number')
    assert "Fay None" not in web.get("/contacts.vcf").body.decode()

    for name, number in [(name, number) for name, _, _, number in NUMBER_FORMS] + [
            (name, number) for _, name, number in OLDER_CARDS]:
        caller = ring_from(number)
        base.shows(f'^handset 1: ringing, .*"{name}"$')
        base.console("hangup 1", "^handset 1: (hanging up|idle)$")
        while b"SIP/2.0 486" not in caller.recv(4096):
            pass
        caller.close()
