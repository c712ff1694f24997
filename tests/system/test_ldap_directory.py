"""Handset 1 pages its identity's company directory, held by slapd, and callhub finds what ldapsearch finds for
the same filter; a refused bind, a search without hits and a server that is gone all give the count 0, and
callhub then sleeps."""

import re
import time

import pytest

from support.directory_server import ADMIN, BASE, PASSWORD, DirectoryServer
from support.handset_services import Handsets, identity_settings

NAME_FILTER = "(|(cn=%)(sn=%))"
NUMBER_ATTRIBUTES = ("telephoneNumber", "mobile")


def settings(**overrides):
    values = {
        "user_ldap_server": "127.0.0.1", "user_ldap_port": "3890", "user_ldap_base": BASE,
        "user_ldap_username": ADMIN, "user_ldap_password": PASSWORD, "user_ldap_name_filter": NAME_FILTER,
        "user_ldap_number_filter": "(|(telephoneNumber=%)(mobile=%))", "user_ldap_name_attributes": "cn",
        "user_ldap_number_attributes": " ".join(NUMBER_ATTRIBUTES), "user_ldap_display_name": "%cn",
        "user_ldap_outgoing_phonebook": "true", **overrides}
    return identity_settings(**values)


def field(text, size):
    return text.encode()[:size].ljust(size, b"\0")


def stripped(number):
    return "".join(c for c in number if c.isdigit() or c == "+")


def expected_pages(directory):
    """The pages that the listing's filter, with every item a presence test, must give: one key for each
    display text, in byte order, and a row for each number value."""
    code, entries = directory.search("(|(cn=*)(sn=*))", "cn", *NUMBER_ATTRIBUTES)
    assert code == 0 and entries
    rows = {}
    for entry in entries:
        numbers = [stripped(v) for a in NUMBER_ATTRIBUTES for v in entry.get(a, [])]
        if numbers:
            rows.setdefault(" ".join(entry["cn"]) + " ", []).extend(numbers)
    return sorted(rows.items(), key=lambda item: item[0].encode())


def page(handsets, n):
    return handsets.read(20, n.to_bytes(2, "big"))


def test_the_handset_pages_what_ldapsearch_finds(processes, tmp_path):
    directory = DirectoryServer(processes, tmp_path / "directory")
    handsets = Handsets(processes, tmp_path, settings())
    expected = expected_pages(directory)
    assert page(handsets, 0) == b"\0\0" + len(expected).to_bytes(2, "big")
    for n, (name, numbers) in enumerate(expected, start=1):
        answer = b"".join(field(number, 25) for number in numbers[:3]).ljust(75, b"\0")
        assert page(handsets, n) == n.to_bytes(2, "big") + field(name, 45) + answer, name
    assert page(handsets, len(expected) + 1) == b""
    # Two values of one attribute are two rows.
    assert ("Bob Brown ", ["123", "456"]) in expected
    # The search by name finds its position among the pages.
    assert handsets.read(21, b"car\0") == (3).to_bytes(2, "big")


@pytest.mark.parametrize("overrides", [
    {"user_ldap_password": "wrong"},
    {"user_ldap_base": "ou=empty," + BASE},
], ids=["wrong password", "no hits"])
def test_a_refused_or_empty_search_gives_the_count_0(processes, tmp_path, overrides):
    directory = DirectoryServer(processes, tmp_path / "directory")
    password = overrides.get("user_ldap_password", PASSWORD)
    code, entries = directory.search("(|(cn=*)(sn=*))", "cn", base=overrides.get("user_ldap_base", BASE),
                                     password=password)
    assert (code, entries) in [(49, []), (0, [])]
    handsets = Handsets(processes, tmp_path, settings(**overrides))
    assert page(handsets, 0) == b"\0\0\0\0"
    assert page(handsets, 1) == b""


def wake_ups(pid):
    status = open(f"/proc/{pid}/status").read()
    return int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.MULTILINE).group(1))


def test_without_a_server_the_lookup_ends_at_once_and_callhub_sleeps(processes, tmp_path):
    directory = DirectoryServer(processes, tmp_path / "directory")
    directory.stop()
    handsets = Handsets(processes, tmp_path, settings())
    started = time.monotonic()
    assert page(handsets, 0) == b"\0\0\0\0"
    assert time.monotonic() - started < 5  # not the 10-second limit
    pid = handsets.base.callhub.child.pid
    before = wake_ups(pid)
    time.sleep(3)
    woken = wake_ups(pid) - before
    print(f"callhub woke {woken} times in 3 s")
    assert woken < 100
