"""Calls from handset 1 of a whole base station to SIPp, as one table: each case is the scenario that SIPp
plays as the callee, and what handset 1 does meanwhile. The scenarios check each request that the base owes
the callee: PRACK for a reliable 183, ACK for every final response, CANCEL and BYE, and no more INVITEs than
a bounded chain of redirects. Two calls that talk on afterwards are tests of their own: one whose INVITE a
second phone answers too, and one redirected to a target elsewhere."""

import re
import time
from dataclasses import dataclass

import pytest

from support.registrar import REGISTRAR_PORT
from support.rtp_peer import RtpPeer
from support.sipp_base import SippBase, assert_talking_with, identity, passed
from support.sipp_scenarios import (INVITE_RECEIVED, answer_invite, callee_scenario, pause, recv, reply,
                                    response, sdp)
from support.sipp_speech import PEER_PORT, SPEECH_SECONDS, speech  # noqa: F401 (a fixture)
from support.waiting import wait_for

EARLY_MEDIA = sdp("m=audio 6000 RTP/AVP 0", "127.0.0.1")
# A forking proxy passes on the 200 of a second phone, with a tag and a Contact of its own; the base
# acknowledges it and ends its dialog.
SECOND_FORK = answer_invite(200, "OK", sdp("m=audio 6002 RTP/AVP 0", "127.0.0.1")).replace(
    ";tag=c[pid]", ";tag=fork2").replace("<sip:200@", "<sip:fork2@")
SECOND_FORK_ENDED = [recv("ACK", "^ACK sip:fork2@", "To:.*;tag=fork2"),
                     recv("BYE", "^BYE sip:fork2@", "To:.*;tag=fork2"), reply(200, "OK")]
BYE_RECEIVED = recv("BYE") + reply(200, "OK")
TO_PEER = sdp(f"m=audio {PEER_PORT} RTP/AVP 0", "127.0.0.1")


def reliable(rseq):
    return answer_invite(183, "Session Progress", TO_PEER, f"Require: 100rel\nRSeq: {rseq}\n")


def acknowledged_twice(base):
    # SIPp takes the second ACK for a repetition of the first, but its trace keeps both.
    trace = base.messages("callee").split("-" * 40)
    assert len([m for m in trace if "received" in m and "\nACK " in m]) >= 2


@dataclass
class Case:
    steps: list
    handset: str = "dials"  # "dials"; "hangs-up" once the callee rang; "talks": hangs up once connected
    calls: int = 1  # INVITEs that SIPp's server takes, one a call
    log: str = ""  # what callhub must log at last
    check: object = None  # a last look at what passed: check(base)
    speech: bool = False  # a talking handset: speech goes both ways before it hangs up


# A redirect's target elsewhere, with a port and a parameter of its own. The identity sends through its
# outbound proxy, SIPp's own port, so that the new INVITE reaches SIPp although nobody listens at the target.
MOVED = "sip:300@127.0.0.1:5999;moved=1"
THROUGH_SIPP = {"user_outbound": f"127.0.0.1:{REGISTRAR_PORT}"}


def redirected_once(*then):
    """The first INVITE gets a 302 to MOVED; the one that comes to MOVED gets `then`."""
    return [
        '  <recv request="INVITE">\n    <action>\n'
        f'      <ereg regexp="^INVITE {re.escape(MOVED)} SIP/2\\.0" search_in="msg" assign_to="moved"/>\n'
        '      <ereg regexp=".*" search_in="hdr" header="Via:" assign_to="via"/>\n'
        '      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>\n'
        '      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>\n'
        '      <ereg regexp=".*" search_in="hdr" header="CSeq:" assign_to="cseq"/>\n'
        '    </action>\n  </recv>\n',
        '  <nop test="moved" next="moved"/>\n',
        answer_invite(302, "Moved Temporarily").replace("<sip:200@[local_ip]:[local_port]>", f"<{MOVED}>"),
        recv("ACK", next_label="done"),
        '  <label id="moved"/>\n', *then, '  <label id="done"/>\n', '  <Reference variables="moved"/>\n']


CASES = {
    "183-with-prack": Case([INVITE_RECEIVED,
                            answer_invite(183, "Session Progress", EARLY_MEDIA, "Require: 100rel\nRSeq: 1\n"),
                            recv("PRACK", r"RAck: 1 [0-9]+ INVITE"), reply(200, "OK"),
                            answer_invite(200, "OK", EARLY_MEDIA), recv("ACK"), BYE_RECEIVED], "talks"),
    # Each reliable 1xx is PRACKed once, in RSeq order: neither the repeated one nor the one that comes early.
    "rseq-out-of-order": Case([INVITE_RECEIVED, reliable(1), recv("PRACK", r"RAck: 1 [0-9]+ INVITE"),
                               reply(200, "OK"), reliable(1), reliable(3), reliable(2),
                               recv("PRACK", r"RAck: 2 [0-9]+ INVITE"), reply(200, "OK"),
                               answer_invite(200, "OK", TO_PEER), recv("ACK"), BYE_RECEIVED], "talks", speech=True),
    # The dialog's only proxy is a strict router: it gets the requests by their Request-URI, with the
    # callee's Contact as the last Route.
    "strict-router": Case([INVITE_RECEIVED, answer_invite(200, "OK", TO_PEER,
                                                         "Record-Route: <sip:strict@[local_ip]:[local_port]>\n"),
                           recv("ACK", r"ACK sip:strict@[^ ]+ SIP/2.0", "Route: <sip:200@"),
                           recv("BYE", r"BYE sip:strict@[^ ]+ SIP/2.0", "Route: <sip:200@"), reply(200, "OK")],
                          "talks", speech=True),
    # The 200 owes the answer to our offer: the call is acknowledged and ends at once.
    "200-without-answer": Case([INVITE_RECEIVED, answer_invite(200, "OK"), recv("ACK"), BYE_RECEIVED],
                               log="no usable SDP answer"),
    "busy": Case([INVITE_RECEIVED, answer_invite(486, "Busy Here"), recv("ACK")]),
    # The final response comes again, as when its ACK was lost: it gets an ACK again.
    "repeated-final-response": Case([INVITE_RECEIVED, answer_invite(486, "Busy Here"), recv("ACK"),
                                     answer_invite(486, "Busy Here"), pause(1000)],
                                    check=lambda base: acknowledged_twice(base)),
    # Each redirect is a call of its own for SIPp; after five the base gives up.
    "redirect-loop": Case([INVITE_RECEIVED, answer_invite(302, "Moved", headers="Contact: <sip:200@127.0.0.1>\n"),
                           recv("ACK")], calls=6, log="redirect loop"),
    "redirect-without-contact": Case([INVITE_RECEIVED, answer_invite(302, "Moved").replace(
        "Contact: <sip:200@[local_ip]:[local_port]>\n", ""), recv("ACK")], log="redirect without a target"),
    # The callee had answered as the CANCEL came: the base acknowledges the 200 and ends the call with BYE.
    "cancel-crossing-200": Case([INVITE_RECEIVED, answer_invite(180, "Ringing"), recv("CANCEL"),
                                 response(200, "OK"), answer_invite(200, "OK", EARLY_MEDIA), recv("ACK"),
                                 BYE_RECEIVED], "hangs-up"),
    # A second phone answers once the call is gone, cancelled or ended: its dialog is ended all the same.
    "second-fork-after-the-cancel": Case([INVITE_RECEIVED, answer_invite(180, "Ringing"), recv("CANCEL"),
                                          response(200, "OK"), answer_invite(200, "OK", EARLY_MEDIA), recv("ACK"),
                                          BYE_RECEIVED, SECOND_FORK, *SECOND_FORK_ENDED], "hangs-up"),
    "second-fork-after-the-call": Case([INVITE_RECEIVED, answer_invite(200, "OK", EARLY_MEDIA), recv("ACK"),
                                        BYE_RECEIVED, SECOND_FORK, *SECOND_FORK_ENDED], "talks"),
    # After the CANCEL a 1xx keeps the call, and the 302 that ends it is acknowledged and never followed.
    "cancel-then-redirect": Case([INVITE_RECEIVED, answer_invite(180, "Ringing"), recv("CANCEL"),
                                  response(200, "OK"), answer_invite(183, "Session Progress"),
                                  answer_invite(302, "Moved", headers="Contact: <sip:300@127.0.0.1>\n"),
                                  recv("ACK"), pause(1000)], "hangs-up",
                                 check=lambda base: dialled_once(base)),
}


def dialled_once(base):
    assert base.base.callhub.output.count("handset_dial()") == 1


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_call_to_sipp_sends_the_requests_of_its_flow(processes, tmp_path, speech, case):
    base = SippBase(processes, tmp_path, identity())
    callee = base.callee("callee", speech.scenario(callee_scenario("callee", *case.steps)), case.calls)
    base.console("dial 1 200", "^handset 1: dialling 200$")
    if case.handset == "hangs-up":
        wait_for(lambda: "SIP/2.0 180" in base.messages("callee"), "the callee to ring")
        base.console("hangup 1", "^handset 1: hanging up$")
    if case.handset == "talks":
        base.shows("^handset 1: connected$")
        if case.speech:
            speech.start(base, "callee")
            time.sleep(SPEECH_SECONDS)  # the tones play on their own clocks while the call stands
        base.console("hangup 1", "^handset 1: hanging up$")
    passed(callee)
    if case.speech:
        speech.check()
    if case.log:
        base.logs(case.log)
    if case.check:
        case.check(base)


def test_a_handset_without_an_identity_hears_congestion_and_sends_nothing(processes, tmp_path):
    base = SippBase(processes, tmp_path, identity())
    callee = base.callee("callee", callee_scenario("callee", INVITE_RECEIVED, answer_invite(486, "Busy Here"),
                                                   recv("ACK")))
    base.console("pair 2", "^handset 2: registered")
    base.console("dial 2 200", "^handset 2: dialling 200$")
    base.logs(r"handset_dial\(\)::call \d Registration 0")  # identity -1, shown from 1
    # Handset 1 still calls out: the refused call left nothing behind.
    base.console("dial 1 200", "^handset 1: dialling 200$")
    passed(callee)
    assert base.messages("callee").count("\nINVITE sip:") == 1


def test_a_second_fork_that_answers_is_acknowledged_and_ended_and_the_call_talks_on(processes, tmp_path):
    peer = RtpPeer()
    try:
        base = SippBase(processes, tmp_path, identity())
        answered = sdp(f"m=audio {peer.address[1]} RTP/AVP 0", "127.0.0.1")
        callee = base.callee("callee", callee_scenario(
            "callee", INVITE_RECEIVED, answer_invite(200, "OK", answered), recv("ACK"), SECOND_FORK,
            *SECOND_FORK_ENDED, recv("BYE", "^BYE sip:200@"), reply(200, "OK")))
        base.console("dial 1 200", "^handset 1: dialling 200$")
        base.shows("^handset 1: connected$")
        wait_for(lambda: "BYE sip:fork2@" in base.messages("callee"), "the second fork to be ended")
        offer = re.search(r"(?s)INVITE sip:.*?m=audio (\d+) ", base.messages("callee"))
        assert_talking_with(base, tmp_path, peer, int(offer.group(1)))
        base.console("hangup 1", "^handset 1: hanging up$")
        passed(callee)
    finally:
        peer.close()


def test_a_redirect_dials_the_contact_as_it_stands_through_the_outbound_proxy(processes, tmp_path):
    peer = RtpPeer()
    try:
        base = SippBase(processes, tmp_path, identity(**THROUGH_SIPP))
        answered = sdp(f"m=audio {peer.address[1]} RTP/AVP 0", "127.0.0.1")
        callee = base.callee("callee", callee_scenario("callee", *redirected_once(
            answer_invite(200, "OK", answered), recv("ACK"), BYE_RECEIVED)), calls=2)
        base.console("dial 1 200", "^handset 1: dialling 200$")
        base.shows("^handset 1: connected$")
        offers = re.findall(r"(?s)INVITE sip:[^\n]*\n.*?m=audio (\d+) ", base.messages("callee"))
        assert_talking_with(base, tmp_path, peer, int(offers[-1]))
        base.console("hangup 1", "^handset 1: hanging up$")
        passed(callee)
        assert f"\nINVITE {MOVED} SIP/2.0" in base.messages("callee")
    finally:
        peer.close()
