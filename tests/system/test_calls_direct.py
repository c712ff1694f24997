"""Anyone on the network may call the base straight at its address, but only its own server gets what a
server may have: a challenge answered with the identity's password, a transfer that places a call on the
user's account, and a call that the handset answers by itself. Each door is tried as a stranger tries it,
SIPp at another address calling sip:ADDRESS:PORT with no user part, beside the same call through the PBX,
SIPp at the registrar's address calling the Contact that the identity registered there."""

import socket
from dataclasses import dataclass

import pytest

from support.sipp_base import SippBase, identity, passed
from support.sipp_calls import ACCEPT_REGISTER, BASE_PORT
from support.sipp_scenarios import ACK, RINGING, invite, recv, reply, request, scenario
from support.waiting import wait_for

ANSWERED = invite() + RINGING + recv(200) + ACK
INTERCOM = "Alert-Info: <http://intercom.invalid>;info=alert-autoanswer;delay=0\n"
TRANSFER_TARGET = 5999
REFER_TO = f"Refer-To: <sip:0900123456@127.0.0.1:{TRANSFER_TARGET}>\n"


@dataclass
class Caller:
    address: str
    direct: bool  # calls the base's address with no user part, rather than the registered Contact


CALLERS = {"stranger": Caller("127.0.0.2", True), "through-the-pbx": Caller("127.0.0.1", False)}


def challenge(realm, to_tag=""):
    """A 401 to the request that SIPp received last, in `realm`, or naming none."""
    named = f'realm="{realm}", ' if realm else ""
    return f"""
  <send>
    <![CDATA[
SIP/2.0 401 Unauthorized
[last_Via:]
[last_From:]
[last_To:]{to_tag}
[last_Call-ID:]
[last_CSeq:]
WWW-Authenticate: Digest {named}nonce="4bd1c9f3", qop="auth"
Content-Length: 0

    ]]>
  </send>
"""


DOMAIN = "127.0.0.1"  # the identity's, which our BYE's From names as the caller's To did
ANSWERED_IN_DOMAIN = f"""<action>
      <ereg regexp="realm=&quot;{DOMAIN}&quot;" search_in="hdr" header="Authorization:" check_it="true"
            assign_to="answered"/>"""
# A registrar that challenges the identity in its domain before it takes the REGISTER.
CHALLENGING_REGISTRAR = f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar">
  <recv request="REGISTER"/>
{challenge(DOMAIN, ";tag=r[pid]")}
{ACCEPT_REGISTER.replace("<action>", ANSWERED_IN_DOMAIN)}
  <Reference variables="whole,answered"/>
</scenario>
"""


def call(base, name, who, *steps):
    caller = CALLERS[who]
    contact = f"sip:127.0.0.1:{BASE_PORT}" if caller.direct else None
    return base.caller(name, scenario(name, *steps), address=caller.address, contact=contact)


def answer_when_ringing(base, name):
    base.shows(r"^handset 1: ringing, ")
    wait_for(lambda: "SIP/2.0 180" in base.messages(name), "the caller to hear 180")
    base.console("answer 1", "^handset 1: connected$")
    wait_for(lambda: "\nACK " in base.messages(name), "the call to be acknowledged")


@pytest.fixture
def base(processes, tmp_path):
    return SippBase(processes, tmp_path, identity())


@pytest.mark.parametrize("who", CALLERS)
def test_a_challenge_to_our_bye_is_answered_only_for_our_server(base, who):
    through_pbx = not CALLERS[who].direct
    then = ([recv("BYE", r"Authorization: Digest [^\r\n]*realm=\"anywhere\""), reply(200, "OK")]
            if through_pbx else [])
    caller = call(base, "caller", who, ANSWERED, recv("BYE"), challenge("anywhere"), *then)
    answer_when_ringing(base, "caller")
    base.console("hangup 1", "^handset 1: (hanging up|idle)$")
    if not through_pbx:
        base.logs(r"CALL:\d challenge from 127\.0\.0\.2:\d+ not answered: the call is not through our server")
    passed(caller)
    assert_byes(base, 2 if through_pbx else 1, through_pbx)


def assert_byes(base, count, with_credentials):
    sent = [m for m in base.messages("caller").split("-" * 40) if "received" in m and "\nBYE " in m]
    assert len(sent) == count
    assert ("Authorization:" in "".join(sent)) == with_credentials


# The realm of the identity's domain is no secret, and neither is a challenge without realm, which would be
# answered in the host of our From: the stranger chose both.
@pytest.mark.parametrize("realm", [DOMAIN, None], ids=["the-registrar-s-realm", "no-realm"])
def test_a_stranger_gets_no_credentials_in_the_realm_of_our_registrar(processes, tmp_path, realm):
    base = SippBase(processes, tmp_path, identity(), registrar=CHALLENGING_REGISTRAR)
    base.logs(r"Answer challenge with username 101")
    caller = call(base, "caller", "stranger", ANSWERED, recv("BYE"), challenge(realm))
    answer_when_ringing(base, "caller")
    base.console("hangup 1", "^handset 1: (hanging up|idle)$")
    base.logs(r"CALL:\d challenge from 127\.0\.0\.2:\d+ not answered: the call is not through our server")
    passed(caller)
    assert_byes(base, 1, False)


@pytest.mark.parametrize("who", CALLERS)
def test_only_a_call_through_our_server_is_transferred(base, who):
    target = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    target.bind(("127.0.0.1", TRANSFER_TARGET))
    target.settimeout(10)
    through_pbx = not CALLERS[who].direct
    caller = call(base, "caller", who, ANSWERED, request("REFER", 2, headers=REFER_TO, branch="z9hG4bK-ref"),
                  recv(202 if through_pbx else 403), request("BYE", 3), recv(200, "CSeq: 3 BYE"))
    answer_when_ringing(base, "caller")
    passed(caller)
    if through_pbx:
        placed = target.recv(4096).decode(errors="replace")
        assert placed.startswith("INVITE sip:0900123456@127.0.0.1:5999")
    else:
        base.logs(r"CALL:\d REFER from 127\.0\.0\.2:\d+ refused")
        base.shows("^handset 1: idle$")
        assert "Attempt to initiate a call from the outside" not in base.base.callhub.output
    target.close()


@pytest.mark.parametrize("who", CALLERS)
def test_only_a_call_from_our_server_is_answered_by_the_handset_alone(base, who):
    if CALLERS[who].direct:
        caller = call(base, "caller", who, invite(headers=INTERCOM), RINGING, recv(200), ACK, request("BYE", 2),
                      recv(200, "CSeq: 2 BYE"))
        base.shows(r"^handset 1: ringing, ")
        base.logs(r"CALL:\d intercom from 127\.0\.0\.2:\d+ ignored: not our server")
        wait_for(lambda: "SIP/2.0 180" in base.messages("caller"), "the caller to hear 180")
        base.console("answer 1", "^handset 1: connected$")
    else:
        caller = call(base, "caller", who, invite(headers=INTERCOM), RINGING, recv(200), ACK, request("BYE", 2),
                      recv(200, "CSeq: 2 BYE"))
        base.shows(r"^handset 1: intercom, ")
        base.shows("^handset 1: connected$")
    passed(caller)
    base.shows("^handset 1: idle$")
