"""callhub's resolver against dnsmasq: the record types that SIP, NTP and the downloads ask for."""

import pytest

from support.download_peers import drive, start_dnsmasq

RECORDS = [
    "--local=/example.com/",  # no upstream: unknown names get NXDOMAIN
    "--host-record=pbx.example.com,192.0.2.7,2001:db8::7",
    "--cname=Alias.Example.com,pbx.example.com",
    "--srv-host=_sip._udp.example.com,pbx.example.com,5060,10,20",
    "--srv-host=_sip._udp.example.com,backup.example.com,5062,20,0",
    "--naptr-record=example.com,10,20,S,SIP+D2U,,_sip._udp.example.com",
]


@pytest.fixture
def dns(processes):
    return start_dnsmasq(processes, *RECORDS)


def test_each_record_type_comes_back_in_the_cache_form(dns):
    output = drive("--dns", "127.0.0.1",
                   "resolve", "A", "pbx.example.com",
                   "resolve", "AAAA", "PBX.Example.COM",
                   "resolve", "SRV", "_sip._udp.example.com",
                   "resolve", "NAPTR", "example.com",
                   "resolve", "A", "nowhere.example.com",
                   "resolve", "AAAA", "nowhere.example.com")
    lines = output.splitlines()
    srv = lines.pop(2).removeprefix("SRV _sip._udp.example.com = ").split(" | ")
    assert sorted(srv) == ["", "10 20 pbx.example.com 5060", "20 0 backup.example.com 5062"]  # in dnsmasq's order
    assert lines == [
        "A pbx.example.com = 192.0.2.7",
        "AAAA PBX.Example.COM = [2001:db8::7]",
        "NAPTR example.com = 10 20 S SIP+D2U - _sip._udp.example.com | ",
        "A nowhere.example.com = ",
        "AAAA nowhere.example.com = ",
    ]


def test_an_alias_in_mixed_case_leads_to_its_target(dns):
    output = drive("--dns", "127.0.0.1", "resolve", "A", "ALIAS.example.com", "alias", "alias.Example.com",
                   "resolve", "A", "alias.example.com")
    assert output.splitlines() == [
        "A ALIAS.example.com = 192.0.2.7",
        "alias.Example.com -> pbx.example.com",
        "A alias.example.com = 192.0.2.7",
    ]


def test_a_short_name_gets_the_search_domain(dns):
    assert drive("--dns", "127.0.0.1", "--domain", "example.com", "resolve", "A", "pbx") == "A pbx = 192.0.2.7\n"
