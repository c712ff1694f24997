"""The web forms of a running callhub: a settings page saved with its passwords untouched, settings.xml
downloaded and uploaded back, values and files that are refused with the old settings kept, a firmware
update answered once it ends, the memory graph, and the factory reset, which leaves a start script without
telnet."""

import io
import re
from xml.etree import ElementTree

import pytest
from PIL import Image

from support.web_base import ADMIN, PASSWORD, WebBase

MASK = "**********"
RESULT_PAGE = "<html>result={ssi var result}</html>"
OUTCOME_PAGE = "saved={ssi var saved}|refused={ssi var refused}|{ssi var refusals}"


@pytest.fixture
def base(processes, tmp_path):
    web = WebBase(processes, tmp_path, user_pass=("sip-secret", ' idx="1"'), base_pin="7294", telnet_enabled="true")
    (web.web / "result.htm").write_text(RESULT_PAGE)
    (web.web / "outcome.htm").write_text(OUTCOME_PAGE)
    return web


def settings_value(text, key):
    match = re.search(rf"<{key} [^>]*>([^<]*)</{key}>", text)
    return match and match.group(1)


def multipart(fields, boundary="----velkform"):
    body = b""
    for name, (filename, content) in fields.items():
        disposition = f'form-data; name="{name}"' + (f'; filename="{filename}"' if filename else "")
        body += f"--{boundary}\r\nContent-Disposition: {disposition}\r\n\r\n".encode() + content + b"\r\n"
    return body + f"--{boundary}--\r\n".encode(), {"Content-Type": f"multipart/form-data; boundary={boundary}"}


def test_passwords_survive_a_save_and_a_settings_round_trip(base):
    base.start()
    session = base.login()
    form = (f"save=1&sip_port=5071&passwords=pw1:pw2+cf1:cf2+http_password:user_pass1"
            f"&pw1={MASK}&cf1={MASK}&pw2={MASK}&cf2={MASK}")
    assert base.request("POST", "/result.htm", form, cookie=session).status == 200
    stored = (base.state / "settings.xml").read_text()
    assert settings_value(stored, "sip_port") == "5071"
    assert settings_value(stored, "http_password") == PASSWORD

    download = base.get("/settings.xml", cookie=session).text
    assert PASSWORD not in download and MASK in download
    body, headers = multipart({"file_settings": ("settings.xml", download.encode()),
                               "settings": (None, b"Upload")})
    assert base.request("POST", "/result.htm", body, cookie=session, headers=headers).status == 200
    stored = (base.state / "settings.xml").read_text()
    assert settings_value(stored, "http_password") == PASSWORD
    assert re.search(r'<user_pass [^>]*idx="1">sip-secret</user_pass>', stored)
    assert base.login(ADMIN, PASSWORD)


def test_a_multipart_body_without_its_end_is_answered_false(base):
    base.start()
    session = base.login()
    body, headers = multipart({"save": (None, b"1")})
    reply = base.request("POST", "/result.htm", body[:-20], cookie=session, headers=headers)
    assert reply.status == 400 and "result=false" in reply.text


def test_a_firmware_update_answers_when_its_download_ends(base):
    base.start()
    session = base.login()
    reply = base.request("POST", "/result.htm", "update=1&url=http://127.0.0.1:9/firmware.bin", cookie=session)
    assert reply.status == 200 and "result=false" in reply.text


def test_the_memory_graph_is_a_bitmap(base):
    base.start()
    session = base.login()
    reply = base.connection()
    reply.request("GET", "/memory.bmp", headers={"Cookie": f"session={session}"})
    data = reply.getresponse().read()
    image = Image.open(io.BytesIO(data))
    assert image.format == "BMP" and image.size == (241, 101)
    image.load()


def test_the_factory_reset_writes_a_start_script_without_telnet(base):
    base.start()
    script = base.state / "rc.velk"
    base.callhub.expect("Booting")
    session = base.login()
    assert "/telnet/" in script.read_text()
    try:
        base.request("POST", "/result.htm", "reset_to_factory=1", cookie=session)
    except OSError:
        pass  # the base restarts before it answers
    base.callhub.wait()
    assert "/telnet/" not in script.read_text()
    assert (base.state / "settings.xml").read_text() == ""


BAD_VALUES = {
    "a ring time that is no number": ("ring_duration=abc", "ring_duration", "60"),
    "a negative ring time": ("ring_duration=-5", "ring_duration", "60"),
    "a port beyond 32 bits": ("http_port=99999999999", "http_port", "8080"),
    "a PIN that no keypad types": ("passwords=pw+cf+base_pin&pw=12ab&cf=12ab", "base_pin", "7294"),
    "a PIN longer than the radio takes": ("passwords=pw+cf+base_pin&pw=58213&cf=58213", "base_pin", "7294"),
    "a web port that nobody could find": ("http_port=0", "http_port", "8080"),
    "a weekday before Sunday": ("dst_start_day_of_week=-1", "dst_start_day_of_week", "0"),
    "a registration interval that is no number": ("user_expiry1=abc", "user_expiry", "3600"),
    "a switch that is neither on nor off": ("telnet_enabled=1", "telnet_enabled", "true"),
}


@pytest.mark.parametrize("case", BAD_VALUES)
def test_a_refused_value_keeps_the_old_one_and_is_named(base, case):
    form, key, old = BAD_VALUES[case]
    base.start()
    session = base.login()
    reply = base.request("POST", "/outcome.htm", f"save=1&{form}", cookie=session)
    assert "refused=true" in reply.text and f"{key}" in reply.text and "must be" in reply.text
    assert settings_value((base.state / "settings.xml").read_text(), key) == old


# How each bad file is made from a good one, and whether Python's own XML parser finds it malformed too.
BAD_FILES = {
    "a missing end tag": (lambda good: good.replace("</ntp_server>", ""), True),
    "a file cut short": (lambda good: good[:len(good) // 2], True),
    "a bare ampersand": (lambda good: good.replace(">ntp.example<", ">ntp&example<"), True),
    "a one-line text file": (lambda good: "ring_duration=5\n", True),
    "another kind of file": (lambda good: '<?xml version="1.0"?><tbook><item context="1" name="A" number="1"/>'
                                          '</tbook>', False),
}


def python_names(text):
    """The base's own files begin names with digits (802_1x_username), which Python's parser refuses."""
    return text.replace("<802_1x_", "<x802_1x_").replace("</802_1x_", "</x802_1x_")


@pytest.mark.parametrize("case", BAD_FILES)
def test_a_bad_settings_file_is_refused_whole(base, case):
    base.start()
    session = base.login()
    good = base.get("/settings.xml", cookie=session).text.replace(">pool.ntp.org<", ">ntp.example<")
    good = good.replace('<ring_duration perm="RW">60<', '<ring_duration perm="RW">45<')
    make, malformed = BAD_FILES[case]
    bad = make(good)
    ElementTree.fromstring(python_names(good))
    if malformed:
        with pytest.raises(ElementTree.ParseError):
            ElementTree.fromstring(python_names(bad))
    before = (base.state / "settings.xml").read_text()
    body, headers = multipart({"file_settings": ("mine.xml", bad.encode()),
                               "settings": (None, b"Upload")})
    reply = base.request("POST", "/outcome.htm", body, cookie=session, headers=headers)
    assert "saved=false|refused=true|mine.xml: " in reply.text
    assert (base.state / "settings.xml").read_text() == before

    body, headers = multipart({"file_settings": ("mine.xml", good.encode()), "settings": (None, b"Upload")})
    reply = base.request("POST", "/outcome.htm", body, cookie=session, headers=headers)
    assert "saved=true|refused=false|" in reply.text
    stored = (base.state / "settings.xml").read_text()
    assert settings_value(stored, "ntp_server") == "ntp.example" and settings_value(stored, "ring_duration") == "45"
