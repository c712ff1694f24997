"""Calls from SIPp to a whole base station (callhub, voxpipe and simboard with handset 1 for identity 101), as
one table: each case is a scenario that SIPp plays as the caller, what handset 1 does meanwhile, and the
settings of the identity. The scenarios check every answer that the base owes the caller, and the cases
cover the ways a call is sent away, refused, answered and changed, as well as callers that try what they
must not. The tests after the table add a second caller while handset 1 talks."""

import re
import socket
from dataclasses import dataclass, field

import pytest

from support.rtp_peer import RtpPeer
from support.sipp_base import SippBase, assert_talking_with, identity, passed
from support.sipp_scenarios import (ACK, ACK_FAILURE, RINGING, invite, pause, recv, reply, request,
                                    scenario, sdp)
from support.sipp_speech import PEER_PORT, SPEECH_SECONDS, speech  # noqa: F401 (a fixture)
from support.waiting import wait_for

KEY_30 = "WVNfbO/+Ld7lpwlqJTMSjcsIqUzDzFeZ0m3bQh4h"  # 30 bytes
KEY_20 = "WVNfbO/+Ld7lpwlqJTMSjcsIqUw"  # 20 bytes
UNKNOWN_CODEC = "m=audio 6000 RTP/AVP 97\na=rtpmap:97 opus/48000/2"
SRTP = "m=audio 6000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:{key}"
VOICE_AFTER_EVENTS = ("m=audio 6000 RTP/AVP 101 0\na=rtpmap:101 telephone-event/8000\n"
                      "m=video 6002 RTP/AVP 96\na=rtpmap:96 H264/90000")
RE_INVITE_BRANCH = "z9hG4bK-[call_number]-re"
REFER_BRANCH = "z9hG4bK-[call_number]-ref"
ANSWER = r"m=audio [1-9][0-9]* RTP/AVP"
TO_PEER = f"m=audio {PEER_PORT} RTP/AVP 0"
TALK = pause(SPEECH_SECONDS * 1000 + 1000)

ANSWERED = invite() + RINGING + recv(200, ANSWER) + ACK
CANCEL = (request("CANCEL", 1, branch="z9hG4bK-[call_number]-inv", to_tag="") + recv(200, "CSeq: 1 CANCEL"))
CANCELLED = CANCEL + recv(487) + ACK_FAILURE


ACK_SENT = "\nACK "
MOVED = "sip:bob@[local_ip]:[local_port];moved=1"
SIPFRAG = ("Event: refer\nSubscription-State: terminated;reason=noresource\n"
           "Content-Type: message/sipfrag;version=2.0\n")
BLIND_TRANSFER = [(ACK_SENT, "R"), (None, "3"), (None, "0"), (None, "0"), (None, "&")]


def bye(cseq):
    return request("BYE", cseq) + recv(200, f"CSeq: {cseq} BYE")


def refer(cseq, refer_to="Refer-To: <sip:300@127.0.0.1:5999>\n"):
    return request("REFER", cseq, headers=refer_to, branch=REFER_BRANCH)


def repeated_until_acknowledged(base):
    # SIPp's trace keeps every message that came, repetitions too.
    trace = base.messages("caller").split("-" * 40)
    answers = [at for at, m in enumerate(trace) if "SIP/2.0 200" in m and "CSeq: 1 INVITE" in m]
    ack = next(at for at, m in enumerate(trace) if "sent" in m and "\nACK " in m)
    assert len(answers) >= 2, "the 200 was not repeated while its ACK was missing"
    assert answers[-1] < ack, "the 200 was repeated after its ACK"


def answered_again_and_repeated_until_acknowledged(status):
    def check(base):
        trace = base.messages("caller").split("-" * 40)
        invites = [at for at, m in enumerate(trace) if "sent" in m and "\nINVITE " in m]
        answers = [at for at, m in enumerate(trace) if f"SIP/2.0 {status}" in m]
        ack = next(at for at, m in enumerate(trace) if "sent" in m and "\nACK " in m)
        assert len(answers) >= 3 and answers[0] < invites[-1], f"the {status} was not repeated until its ACK"
        assert not any("SIP/2.0 100" in m for m in trace[invites[-1]:]), "the INVITE sent again made a new call"
        assert not any(at > ack for at in answers), f"the {status} was repeated after its ACK"
    return check


def refusal_lost_then_invite_again(status):
    """Every copy of the answer is lost for a while; the caller then sends its INVITE again, unchanged, and
    must get that answer next: a new call would answer 100 first."""
    return [f'  <recv response="{status}" lost="100" timeout="1800" ontimeout="again"/>\n',
            '  <label id="again"/>\n', invite(), recv(status), pause(600), ACK_FAILURE, pause(1500)]


def no_route_in_the_bye(base):
    bye = next(m for m in base.messages("caller").split("-" * 40) if "received" in m and "\nBYE " in m)
    assert "\nRoute:" not in bye


def one_call_for_the_refer(base):
    # SIPp takes the second 202 for a repetition of the first, but its trace keeps both.
    trace = base.messages("caller").split("-" * 40)
    assert len([m for m in trace if "received" in m and "SIP/2.0 202" in m]) >= 2
    assert base.base.callhub.output.count("Attempt to initiate a call from the outside") == 1


@dataclass
class Case:
    steps: list
    handset: str = "none"  # "none": never alerted; "rings": alerted, never answers; "answers"
    settings: dict = field(default_factory=dict)
    extra: str = ""  # settings of the whole base
    check: object = None  # a last look at what passed: check(base)
    idle_after: bool = True  # an answered handset is idle once the caller has hung up
    keys: list = field(default_factory=list)  # (text of the caller's trace to wait for, key) once answered
    hangs_up_after: str = ""  # handset 1 hangs up once the caller's trace shows this
    speech_after: str = ""  # once answered and the caller's trace shows this, speech goes both ways


CASES = {
    "do-not-disturb": Case([invite(), recv(100), recv(480), ACK_FAILURE], settings={"user_dnd": "true"}),
    "forward-always": Case([invite(), recv(100), recv(302, "Contact: <sip:200@127.0.0.1>"), ACK_FAILURE],
                           settings={"user_forward_mode": 1, "user_forward_number": "200"}),
    "forward-on-no-answer": Case([invite(), RINGING, recv(302, "Contact: <sip:200@127.0.0.1>"), ACK_FAILURE],
                                 "rings", {"user_forward_mode": 3, "user_forward_number": "200",
                                           "user_forward_timeout": 2}),
    "refused-by-the-handset": Case([invite(), RINGING, recv(486), ACK_FAILURE], "rings",
                                   hangs_up_after="SIP/2.0 180"),
    # 488 for an offer without a stream that we can take, on which a PBX may try again; 415 only for a body
    # that is not SDP.
    "no-common-codec": Case([invite(UNKNOWN_CODEC), recv(100), recv(488), ACK_FAILURE]),
    "only-a-refused-stream": Case([invite("m=audio 0 RTP/AVP 0"), recv(100), recv(488), ACK_FAILURE]),
    "a-body-that-is-not-sdp": Case([invite(body="hello\n", headers="Content-Type: text/plain\n"), recv(100),
                                    recv(415, "Accept: application/sdp"), ACK_FAILURE]),
    # A refused stream first: the answer refuses it too, and the call takes the live one.
    "refused-stream-first": Case([invite("m=audio 0 RTP/AVP 8\n" + TO_PEER), RINGING,
                                  recv(200, "m=audio 0 RTP/AVP 8", r"m=audio [1-9][0-9]* RTP/AVP 0"), ACK, TALK,
                                  bye(2)], "answers", speech_after=ACK_SENT),
    # Our offer went in the 200, and the ACK brings no answer: the call ends with BYE.
    "ack-without-answer": Case([invite(body=""), RINGING, recv(200, ANSWER), ACK, recv("BYE"), reply(200, "OK")],
                               "answers"),
    # Answers lost on the way: the INVITE that comes again gets the same answer, never a new call, and each
    # answer is repeated until its ACK.
    "refusal-repeated": Case([invite(), RINGING, *refusal_lost_then_invite_again(486)], "rings",
                             hangs_up_after="SIP/2.0 180", check=answered_again_and_repeated_until_acknowledged(486)),
    "do-not-disturb-repeated": Case([invite(), recv(100), *refusal_lost_then_invite_again(480)],
                                    settings={"user_dnd": "true"},
                                    check=answered_again_and_repeated_until_acknowledged(480)),
    # The CANCEL of an INVITE that was refused gets 200, with the refusal's tag, and no second refusal.
    "cancel-of-a-refusal": Case([invite(), RINGING, recv(486), CANCEL, ACK_FAILURE], "rings",
                                hangs_up_after="SIP/2.0 180"),
    "ring-time-out": Case([invite(), RINGING, recv(480), ACK_FAILURE], "rings",
                          extra="<ring_duration>2</ring_duration>"),
    # Our offer goes in the 200, the caller's answer in the ACK.
    "no-offer": Case([invite(body=""), RINGING, recv(200, ANSWER + " 0 8"),
                      request("ACK", 1, sdp("m=audio 6000 RTP/AVP 8")), bye(2)], "answers"),
    # After our 200 the CANCEL gets its own 200 and no 487; the call goes on.
    "cancel-crossing-200": Case([invite(), RINGING, recv(200, ANSWER), CANCEL, ACK, pause(1500), bye(2)],
                                "answers"),
    # The first ACK is lost: the 200 comes again, and the ACK that follows ends its repetition.
    "lost-ack": Case([invite(), RINGING, recv(200, ANSWER), pause(1200), ACK, pause(3000), bye(2)],
                     "answers", check=lambda base: repeated_until_acknowledged(base)),
    # The handset hangs up while the ACK is late: the BYE waits for it.
    "hang-up-before-the-ack": Case([invite(), RINGING, recv(200, ANSWER), pause(1200), ACK, recv("BYE"),
                                    reply(200, "OK")], "answers", hangs_up_after="SIP/2.0 200"),
    "update-with-an-offer": Case([ANSWERED, request("UPDATE", 2, sdp("m=audio 6002 RTP/AVP 8")),
                                  recv(200, "CSeq: 2 UPDATE", ANSWER + " 8"), bye(3)], "answers"),
    "unacceptable-re-invite": Case([invite(TO_PEER), RINGING, recv(200, ANSWER), ACK,
                                    request("INVITE", 2, sdp(UNKNOWN_CODEC), branch=RE_INVITE_BRANCH),
                                    recv(488), request("ACK", 2, branch=RE_INVITE_BRANCH), TALK, bye(3)], "answers",
                                   speech_after="SIP/2.0 488"),
    # The session interval runs out: the base says BYE and releases the handset.
    "session-expires": Case([invite(headers="Session-Expires: 2\n"), RINGING, recv(200, ANSWER), ACK,
                             recv("BYE"), reply(200, "OK")], "answers"),
    # An UPDATE refreshes the session: no BYE comes when the first interval would have run out.
    "session-refreshed": Case([invite(headers="Session-Expires: 3\n"), RINGING, recv(200, ANSWER), ACK,
                               pause(2000), request("UPDATE", 2), recv(200, "CSeq: 2 UPDATE"), pause(2000),
                               bye(3)], "answers"),
    # A BYE from another fork's dialog, or with a stranger's From tag, is for no call: 481, and the call goes on.
    "bye-of-another-dialog": Case([ANSWERED, request("BYE", 2).replace(";tag=b[pid]", ";tag=fork2"), recv(481),
                                   bye(3)], "answers"),
    # A refused hold leaves the call as it was: the next hold key holds again.
    "refused-hold": Case([ANSWERED, recv("INVITE", "a=inactive"), reply(403, "Forbidden"), recv("ACK"),
                          recv("INVITE", "a=inactive"), reply(491, "Request Pending"), recv("ACK"), bye(2)],
                         "answers", keys=[(ACK_SENT, "H"), ("403 Forbidden", "H")]),
    # A hold whose dialog is gone ends the call with BYE.
    "hold-of-a-lost-dialog": Case([ANSWERED, recv("INVITE", "a=inactive"), reply(481, "No Such Call"),
                                   recv("ACK"), recv("BYE"), reply(200, "OK")], "answers", keys=[(ACK_SENT, "H")]),
    "hold-timed-out": Case([ANSWERED, recv("INVITE", "a=inactive"), reply(408, "Request Timeout"), recv("ACK"),
                            recv("BYE"), reply(200, "OK")], "answers", keys=[(ACK_SENT, "H")]),
    # A new Contact within the dialog is the new remote target: our BYE goes there, with no Route.
    "changed-contact": Case([ANSWERED, request("UPDATE", 2, contact=MOVED), recv(200, "CSeq: 2 UPDATE"),
                             recv("BYE", "BYE [^ ]*;moved=1 SIP"), reply(200, "OK")], "answers",
                            hangs_up_after="CSeq: 2 UPDATE", check=lambda base: no_route_in_the_bye(base)),
    # The INVITE names another user at our Contact: the requests of its dialog still find the call.
    "invite-to-another-user": Case([invite(target="[other]"), RINGING, recv(200, ANSWER),
                                    request("ACK", 1, target="[other]"),
                                    request("BYE", 2, target="[other]"), recv(200, "CSeq: 2 BYE")], "answers"),
    # The transfer target is busy: the call goes on.
    "failed-transfer": Case([ANSWERED, recv("REFER", "Refer-To: <sip:300@"), reply(202, "Accepted"),
                             request("NOTIFY", 2, "SIP/2.0 486 Busy Here\n", SIPFRAG), recv(200, "CSeq: 2 NOTIFY"),
                             pause(1000), bye(3)], "answers", keys=BLIND_TRANSFER),
    "refused-transfer": Case([ANSWERED, recv("REFER", "Refer-To: <sip:300@"), reply(603, "Declined"),
                              pause(1000), bye(2)], "answers", keys=BLIND_TRANSFER),
    # Callers that try what they must not.
    "refer-before-answer": Case([invite(), RINGING, refer(2), recv(403), CANCELLED], "rings"),
    "re-invite-before-answer": Case([invite(), RINGING, request("INVITE", 2, sdp(), branch=RE_INVITE_BRANCH),
                                     recv(500), request("ACK", 2, branch=RE_INVITE_BRANCH), CANCELLED],
                                    "rings"),
    "empty-replaces-call-id": Case([invite(headers="Replaces: ;to-tag=a;from-tag=b\n"), recv(100), recv(410),
                                    ACK_FAILURE]),
    "refer-without-refer-to": Case([ANSWERED, refer(2, ""), recv(400), bye(3)], "answers"),
    # Escaped in a header of the URI, which the new INVITE would carry as a header of its own.
    "refer-to-with-a-line-break": Case([ANSWERED, refer(2, "Refer-To: <sip:300@127.0.0.1:5999"
                                                        "?Replaces=a%0D%0AEvil%3A%20header>\n"), recv(400),
                                        bye(3)], "answers"),
    # A REFER sent again gets the same answer, and starts no second call. The referrer's BYE then leaves the
    # handset with the call to the transfer target.
    "repeated-refer": Case([ANSWERED, refer(2), recv(202), refer(2),
                            '  <recv response="202" timeout="1000" ontimeout="repeated"/>\n',
                            '  <label id="repeated"/>\n', request("BYE", 3), recv(202, optional=True),
                            recv(200, "CSeq: 3 BYE")], "answers", idle_after=False,
                           check=lambda base: one_call_for_the_refer(base)),
    "srtp-with-a-short-key": Case([invite(SRTP.format(key=KEY_20)), recv(100), recv(488), ACK_FAILURE]),
    "srtp-with-a-long-mki": Case([invite(SRTP.format(key=KEY_30 + "|2^20|1:129")), recv(100), recv(488),
                                  ACK_FAILURE]),
    "srtp-with-a-usable-key": Case([invite(SRTP.format(key=KEY_30 + "|2^20|1:4")), RINGING,
                                    recv(200, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), ACK, bye(2)],
                                   "answers"),
    # Telephone events never carry the voice, and a stream we don't take gets port 0.
    "events-offered-first": Case([invite(VOICE_AFTER_EVENTS), RINGING,
                                  recv(200, r"m=audio [1-9][0-9]* RTP/AVP 0", "m=video 0 "), ACK, bye(2)],
                                 "answers"),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_call_from_sipp_gets_the_answers_of_its_flow(processes, tmp_path, speech, case):
    # Where a REFER sends the base: a target that never answers, so no NOTIFY comes during the call.
    target = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    target.bind(("127.0.0.1", 5999))
    base = SippBase(processes, tmp_path, identity(**case.settings), extra=case.extra)
    other = base.contact.replace("sip:101@", "sip:0301234567@", 1)
    caller = base.caller("caller", speech.scenario(scenario("caller", *case.steps)), "-key", "other", other)
    if case.handset != "none":
        base.shows(r"^handset 1: ringing")
    if case.handset == "answers":
        # Only the handset's alerting sends the 180 that the scenario expects first.
        wait_for(lambda: "SIP/2.0 180" in base.messages("caller"), "the caller to hear 180")
        base.console("answer 1", "^handset 1: connected$")
    if case.speech_after:
        wait_for(lambda: case.speech_after in base.messages("caller"), f"the caller to see {case.speech_after!r}")
        speech.start(base, "caller")
    for awaited, key in case.keys:
        if awaited:
            wait_for(lambda: awaited in base.messages("caller"), f"the caller to see {awaited!r}")
        base.console(f"key 1 {key}", f"^handset 1: key {re.escape(key)}$")
    if case.hangs_up_after:
        wait_for(lambda: case.hangs_up_after in base.messages("caller"),
                 f"the caller to see {case.hangs_up_after!r}")
        base.console("hangup 1", "^handset 1: (hanging up|idle)$")  # a ringing handset refuses at once
    passed(caller)
    if case.handset == "answers" and case.idle_after:
        base.shows("^handset 1: idle$")
    if case.check:
        case.check(base)
    if case.speech_after:
        speech.check()


# A second call while handset 1 talks on the first.
SECOND_CALLS = {
    "busy-without-call-waiting": ({"user_allow_call_waiting": "false"}, [invite(), recv(100), recv(486),
                                                                         ACK_FAILURE]),
    "forward-on-busy": ({"user_forward_mode": 2, "user_forward_number": "200"},
                        [invite(), recv(100), recv(302, "Contact: <sip:200@127.0.0.1>"), ACK_FAILURE]),
}


@pytest.mark.parametrize("settings, steps", SECOND_CALLS.values(), ids=SECOND_CALLS.keys())
def test_a_second_call_while_the_handset_talks(processes, tmp_path, settings, steps):
    base = SippBase(processes, tmp_path, identity(**settings))
    first = base.caller("first", scenario("first", ANSWERED, pause(4000), bye(2)))
    base.shows(r"^handset 1: ringing")
    wait_for(lambda: "SIP/2.0 180" in base.messages("first"), "the first caller to hear 180")
    base.console("answer 1", "^handset 1: connected$")
    wait_for(lambda: ACK_SENT in base.messages("first"), "the first call to be acknowledged")
    second = base.caller("second", scenario("second", *steps), port=5082)
    passed(second)
    passed(first)
    base.shows("^handset 1: idle$")


def answered_by_handset_1(base, caller):
    base.shows(r"^handset 1: ringing")
    wait_for(lambda: "SIP/2.0 180" in base.messages(caller), f"the {caller} caller to hear 180")
    base.console("answer 1", "^handset 1: connected$")
    wait_for(lambda: ACK_SENT in base.messages(caller), f"the {caller} call to be acknowledged")


# A call that waits while handset 1 talks ends: the handset lets it go and talks on.
WAITING_CALL_ENDS = {
    "caller-gives-up": ([invite(), RINGING, CANCELLED], None),
    "rejected-with-the-key": ([invite(), RINGING, recv(486), ACK_FAILURE], "J"),
}


@pytest.mark.parametrize("steps, key", WAITING_CALL_ENDS.values(), ids=WAITING_CALL_ENDS.keys())
def test_a_waiting_call_that_ends_releases_the_handset_for_the_next(processes, tmp_path, steps, key):
    peer = RtpPeer()
    try:
        base = SippBase(processes, tmp_path, identity())
        first = base.caller("first", scenario("first", invite(f"m=audio {peer.address[1]} RTP/AVP 0"), RINGING,
                                              recv(200, ANSWER), ACK, recv("BYE"), reply(200, "OK")))
        answered_by_handset_1(base, "first")
        second = base.caller("second", scenario("second", *steps), port=5082)
        base.shows(r"^handset 1: call waiting")
        if key:
            wait_for(lambda: "SIP/2.0 180" in base.messages("second"), "the second caller to hear 180")
            base.console(f"key 1 {key}", f"^handset 1: key {key}$")
        passed(second)
        base.shows("^handset 1: released one call$")
        # The next caller waits in its turn: the handset alerts, and the caller hears 180.
        passed(base.caller("third", scenario("third", invite(), RINGING, CANCELLED), port=5083))
        answer = re.search(r"(?s)SIP/2.0 200.*?m=audio (\d+) ", base.messages("first"))
        assert_talking_with(base, tmp_path, peer, int(answer.group(1)))
        base.console("hangup 1", "^handset 1: hanging up$")
        passed(first)
        base.shows("^handset 1: idle$")
    finally:
        peer.close()


def test_hanging_up_ends_the_held_call_with_a_bye_too(processes, tmp_path):
    base = SippBase(processes, tmp_path, identity())
    held = reply(200, "OK", body=sdp("m=audio 6000 RTP/AVP 0\na=inactive"))
    first = base.caller("first", scenario("first", ANSWERED, recv("INVITE", "a=inactive"), held, recv("ACK"),
                                          recv("BYE"), reply(200, "OK")))
    answered_by_handset_1(base, "first")
    second = base.caller("second", scenario("second", ANSWERED, recv("BYE"), reply(200, "OK")), port=5082)
    base.shows(r"^handset 1: call waiting")
    wait_for(lambda: "SIP/2.0 180" in base.messages("second"), "the second caller to hear 180")
    base.console("key 1 A", "^handset 1: key A$")  # takes the waiting call and holds the first
    wait_for(lambda: ACK_SENT in base.messages("second"), "the second call to be acknowledged")
    wait_for(lambda: base.messages("first").count(ACK_SENT) >= 2, "the hold to be acknowledged")
    base.console("hangup 1", "^handset 1: hanging up$")
    passed(second)
    passed(first)
    base.shows("^handset 1: idle$")
