"""Handset 1 reads and changes the settings of the base and of its identity through its menu, and edits
its phone book; what it wrote survives a restart of callhub, and a contact it edited is a vCard file."""

from support.handset_services import Handsets, identity_settings


def field(text, size):
    return text.encode()[:size].ljust(size, b"\0")


def entry(name, home=b"", work=b"", mobile=b""):
    return (b"\0\0" + field(name, 45) + home.ljust(25, b"\0") + work.ljust(25, b"\0") +
            mobile.ljust(25, b"\0"))


# Menu item, value written, acknowledgement, then the read of that item (parameters, answer).
WRITES = [
    (0, b"Front desk\0\0", ("status", 0), b"", b"Front desk"),
    (1, b"201\0", ("status", 0), b"", b"201"),
    (2, b"auth201", ("status", 0), b"", b"auth201"),
    (3, b"new secret\0", ("status", 0), b"", b""),  # a password is never read back
    (5, b"pbx.example.org", ("status", 0), b"", b"pbx.example.org"),
    (7, b"*98", ("status", 0), b"", b"*98"),
    (11, b"\x0012\0", ("ack", 11), b"\x00", b"12\0"),
    (11, b"\x016\0", ("ack", 11), b"\x01", b"6\0"),
    (12, b"0", ("ack", 12), b"", b"0"),
    (13, b"192.168.7.20\0\0", ("ack", 13), b"", b"192.168.7.20\0"),
    (14, b"255.255.255.0", ("ack", 14), b"", b"255.255.255.0\0"),
    (15, b"192.168.7.1", ("ack", 15), b"", b"192.168.7.1\0"),
    (16, b"192.168.7.254", ("ack", 16), b"", b"192.168.7.254\0"),
    (18, b"\x01ntp.example.org\0", ("ack", 18), b"\x01", b"ntp.example.org\0"),
    (19, b"2580", ("ack", 19), b"", b"2580\0"),
    (31, b"\x01", ("status", 0), b"", b"\x01"),
    (32, b"\x03" + b"25", ("status", 0), b"", b"\x03" + field("25", 4) + field("", 40)),
    (32, b"\xff0301234\0", ("status", 0), b"", b"\x03" + field("25", 4) + field("0301234", 40)),
]


def test_menu_writes_are_acknowledged_read_back_and_kept_across_a_restart(processes, tmp_path):
    handsets = Handsets(processes, tmp_path, identity_settings(user_name="101"))
    for item, value, acknowledgement, parameters, _ in WRITES:
        assert handsets.write(item, value) == acknowledgement, item
    assert handsets.write(17, b"x") == ("ack", 17)  # not a written item

    # The time zone is chosen by its entry in the list the handset reads.
    zones = handsets.read(18, b"\x02")
    count = zones[0]
    names = [zones[2 + 10 * i: 12 + 10 * i].rstrip(b"\0") for i in range(count)]
    chosen = count - 2
    assert handsets.write(18, bytes([2, chosen])) == ("ack", 18)
    assert handsets.read(18, b"\x02")[1] == chosen
    # The telnet switch stays in memory until a save that also rewrites the start script.
    assert handsets.write(9, b"\x00\x31") == ("ack", 9)

    expected = {(item, parameters): answer for item, _, _, parameters, answer in WRITES}
    for (item, parameters), answer in expected.items():
        assert handsets.read(item, parameters) == answer, item
    version = handsets.read(17)
    assert len(version) == 70 and version.startswith(b"9.1.70\0")
    assert (tmp_path / "nv" / "settings.xml").read_text().count("ntp.example.org") == 1
    assert '<telnet_enabled perm="RW">false</telnet_enabled>' in (tmp_path / "nv" / "settings.xml").read_text()

    handsets.restart_callhub()
    for (item, parameters), answer in expected.items():
        assert handsets.read(item, parameters) == answer, f"{item} after the restart"
    assert handsets.read(18, b"\x02")[1] == chosen
    assert names[chosen]


def test_a_contact_edited_on_the_handset_is_right_in_the_vcard_file(processes, tmp_path):
    handsets = Handsets(processes, tmp_path, identity_settings(user_name="101"))
    assert handsets.write(20, entry("Milan Novak", mobile=b"0170555")) == ("ack", 20)
    assert handsets.write(20, entry("Anna Berg", home=b"0301111", work=b"7" * 25, mobile=b"0172222")) == ("ack", 20)
    assert handsets.read(20, b"\x00\x00") == b"\x00\x00\x00\x02"

    card = tmp_path / "nv" / "adrbook" / "1" / "1.vcf"
    assert card.read_bytes() == (b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Milan Novak\r\nN:Novak;Milan\r\n"
                                 b"TEL;TYPE=CELL,VOICE:0170555\r\nEND:VCARD\r\n")
    # Entry 2 in name order is Milan's: the handset gives him a work number and a new name.
    assert handsets.write(20, b"\x00\x02\x02" + b"0309999\0") == ("ack", 20)
    assert handsets.write(20, b"\x00\x02\x00" + b"Milan N. Novak\0\0") == ("ack", 20)
    text = card.read_bytes().decode()
    assert "FN:Milan N. Novak\r\n" in text and "N:Novak;Milan N.\r\n" in text
    assert "0309999" in text and "0170555" in text
    assert "7" * 25 in (tmp_path / "nv" / "adrbook" / "1" / "2.vcf").read_text()

    page = handsets.read(20, b"\x00\x01")
    assert page[:2] == b"\x00\x01" and page[2:47] == field("Anna Berg", 45)
    assert page[47:72] == field("0301111", 25) and page[72:97] == b"7" * 25 and page[97:122] == field("0172222", 25)
    assert handsets.read(21, b"mil\0") == b"\x00\x02"

    handsets.restart_callhub()
    assert handsets.read(20, b"\x00\x00") == b"\x00\x00\x00\x02"
    assert handsets.read(20, b"\x00\x02")[2:47] == field("Milan N. Novak", 45)


def test_a_handset_without_identity_is_refused_and_the_idle_screen_names_the_identity(processes, tmp_path):
    handsets = Handsets(processes, tmp_path, identity_settings(user_name="101", user_realname="Front &amp; back"))
    base = handsets.base
    base.console("menu-write 2 0 41", "^handset 2: menu-write status 1$")
    base.console("menu-read 2 0", "^handset 2: menu-read 0$")
    match = base.console("info 1", r"^handset 1: info ([0-9A-F]+)$")
    info = bytes.fromhex(match.group(1))
    assert len(info) == 194 and info[:2] == b"\x00\x01"
    assert info[4:24] == field("Front & back", 20)
    assert info[188:] == bytes([203] * 6)

    for line, answer in [("menu-read 1 256", "^menu-read takes an item 0 to 255$"),
                         ("menu-write 1 0 zz", "^menu-write takes hex digits, or - for none$"),
                         ("rss-text 1 0 1", "^usage: rss-text HANDSET BLOCK SLOT ITEM"),
                         ("info 0", "^bad handset 0: handsets are 1 to 9$")]:
        base.console(line, answer)


def test_a_factory_reset_from_the_handset_answers_then_restarts_without_settings_or_contacts(processes, tmp_path):
    handsets = Handsets(processes, tmp_path, identity_settings(user_name="101"))
    assert handsets.write(20, entry("Milan Novak", mobile=b"0170555")) == ("ack", 20)
    assert (tmp_path / "nv" / "adrbook" / "1" / "1.vcf").exists()

    assert handsets.read(80) == b""
    assert handsets.base.callhub.wait() == 75  # the host's restart
    assert not (tmp_path / "nv" / "settings.xml").exists()
    assert not (tmp_path / "nv" / "adrbook" / "1" / "1.vcf").exists()


def test_a_restart_from_the_handset_answers_first(processes, tmp_path):
    handsets = Handsets(processes, tmp_path, identity_settings(user_name="101"))
    assert handsets.read(81) == b""
    assert handsets.base.callhub.wait() == 75
    assert (tmp_path / "nv" / "settings.xml").exists()
