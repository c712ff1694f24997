"""Requests that a whole base station (identity 101 registered with SIPp, handset 1) must read with care or
refuse, played by SIPp one after the other against one base: each malformed request gets 400 with a reason
that names its fault, or 505, and a request for what the base lacks gets 416, 420, 481, 489, 501 or 405.
Each answer comes back to where the request came from, though its Via names another port, and none of them
rings the handset. An INVITE folded all over, Via first, is a call like any other: answered, with sound both
ways."""

import re

from support.audio import has_tone, read_wav, sine, write_wav
from support.rtp_peer import RtpPeer
from support.sip_peer import UdpPeer, header, status_line
from support.sipp_base import SippBase, identity, passed
from support.sipp_calls import BASE_PORT
from support.sipp_scenarios import ACK, RINGING, pause, recv, request, scenario, sdp
from support.waiting import wait_for

# The Via names a port where nobody listens; rport asks for the answer at the source (RFC 3581).
BRANCH = "z9hG4bK-[call_number]-r"
LYING_VIA = f"Via: SIP/2.0/[transport] [local_ip]:9;rport;branch={BRANCH}"


def sent(method, *, cseq_method=None, target="[contact]", to_tag="", headers="", length="[len]",
         body=""):
    """A request from Bob to identity 101, written out line by line so that any line can be wrong."""
    return f"""
  <send>
    <![CDATA[
{method} {target} SIP/2.0
{LYING_VIA}
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=b[pid]
To: <sip:101@127.0.0.1>{to_tag}
Call-ID: [call_id]
CSeq: 1 {cseq_method or method}
Contact: <sip:bob@[local_ip]:[local_port]>
Max-Forwards: 70
{headers}Content-Length: {length}

{body}
    ]]>
  </send>
"""


# The ACK of a final answer of 300 or more belongs to the INVITE's transaction.
ACK_OF_REFUSAL = request("ACK", 1, branch=BRANCH).replace(
    f"Via: SIP/2.0/[transport] [local_ip]:[local_port];branch={BRANCH}", LYING_VIA)


def refused(method, status, *checks, acknowledged=False, **request_parts):
    """A request and the answer that it must get; `acknowledged` for an INVITE, whose answer waits for ACK."""
    steps = [sent(method, **request_parts), recv(status, *checks)]
    if acknowledged:
        steps.append(ACK_OF_REFUSAL)
    return steps


MALFORMED = {
    "content-length-beyond-datagram": refused("INVITE", 400, "SIP/2.0 400 Content-Length Beyond Message",
                                              acknowledged=True, length="9999", body="v=0"),
    "conflicting-max-forwards": refused("OPTIONS", 400, "SIP/2.0 400 Conflicting Max-Forwards Values",
                                        headers="Max-Forwards: 69\n"),
    "missing-from": [step.replace('From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=b[pid]\n', "")
                     for step in refused("OPTIONS", 400, "SIP/2.0 400 Missing From")],
    "missing-to": [step.replace("To: <sip:101@127.0.0.1>\n", "")
                   for step in refused("OPTIONS", 400, "SIP/2.0 400 Missing To")],
    "other-version": [step.replace("[contact] SIP/2.0", "[contact] SIP/3.0")
                      for step in refused("OPTIONS", 505, "SIP/2.0 505 Version Not Supported")],
}

UNSERVED = {
    "unknown-scheme": refused("INVITE", 416, target="mailto:bob@example.com", acknowledged=True),
    "require-precondition": refused("INVITE", 420, "Unsupported: precondition", acknowledged=True,
                                    headers="Require: precondition, 100rel\n", body=sdp().strip()),
    "bye-of-no-dialog": refused("BYE", 481, "SIP/2.0 481 Call/Transaction Does Not Exist", to_tag=";tag=gone"),
    "cancel-of-no-transaction": refused("CANCEL", 481),
    "info-of-no-dialog": refused("INFO", 481, to_tag=";tag=gone"),
    "re-invite-of-no-dialog": refused("INVITE", 481, acknowledged=True, to_tag=";tag=gone",
                                      body=sdp().strip()),
    "subscribe": refused("SUBSCRIBE", 489, "SIP/2.0 489 Bad Event", headers="Event: presence\nExpires: 60\n"),
    "unknown-method": refused("FROB", 501, "SIP/2.0 501 Not Implemented"),
    "publish": refused("PUBLISH", 405, "Allow: INVITE, ACK, CANCEL, BYE", headers="Event: presence\n"),
}


def raw_options(cseq, via_host, call_id="", cseq_method="OPTIONS"):
    return (f"OPTIONS sip:101@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP {via_host};rport;branch=z9hG4bK-n{cseq % 9}\r\n"
            f"From: <sip:bob@127.0.0.1>;tag=b1\r\nTo: <sip:101@127.0.0.1>\r\n{call_id}"
            f"CSeq: {cseq} {cseq_method}\r\nContent-Length: 0\r\n\r\n").encode()


# What SIPp cannot match to its request: an answer without Call-ID, with another CSeq method than its
# request's, or with a CSeq number of 2^31.
# A Via without a host is no address at all: that request is dropped, and the next one answered.
RAW = [(raw_options(1, "127.0.0.1:9"), "SIP/2.0 400 Missing Call-ID"),
       (raw_options(2, "127.0.0.1:9", "Call-ID: m@peer\r\n", "INVITE"), "SIP/2.0 400 CSeq Method Mismatch"),
       (raw_options(2147483648, "127.0.0.1:9", "Call-ID: n@peer\r\n"), "SIP/2.0 400 Bad CSeq Number"),
       (raw_options(3, "", "Call-ID: v@peer\r\n"), None),
       (raw_options(4, "127.0.0.1:9", "Call-ID: w@peer\r\n"), "SIP/2.0 200 Ok")]


def test_requests_that_are_malformed_or_unserved_get_their_answers_and_ring_nothing(processes, tmp_path):
    base = SippBase(processes, tmp_path, identity())
    for name, steps in {**MALFORMED, **UNSERVED}.items():
        passed(base.caller(name, scenario(name, *steps)))

    peer = UdpPeer()
    try:
        for text, _ in RAW:
            peer.send(text, ("127.0.0.1", BASE_PORT))
        answers = [peer.receive()[0] for _ in range(4)]
    finally:
        peer.close()
    assert [status_line(answer) for answer in answers] == [status for _, status in RAW if status]
    assert [header(answer, "CSeq") for answer in answers] == ["1 OPTIONS", "2 INVITE", "2147483648 OPTIONS",
                                                                  "4 OPTIONS"]
    assert all(f"rport={peer.port}" in header(answer, "Via") for answer in answers)
    assert "ringing" not in base.base.board.process.output


TONE_TO_HANDSET, TONE_TO_PEER = 700, 1300
TALK_MS = 3000


# SIPp drops the white space at the start of each line that it sends, but not that of a variable.
BLANK = "  <nop><action><assignstr assign_to=\"blank\" value=\" \"/></action></nop>\n"
FOLD = "\n[$blank]"


def folded(invite_text):
    """The INVITE with its Via, From, To, CSeq and Content-Type folded over several lines."""
    return BLANK + (invite_text
                    .replace("Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=",
                             f"Via: SIP/2.0/[transport]{FOLD}[$blank][local_ip]:[local_port]{FOLD};branch=")
                    .replace('From: "Bob" <sip:bob', f'From:{FOLD}"Bob"{FOLD}<sip:bob')
                    .replace("To: <sip:101@127.0.0.1>", f"To:{FOLD}<sip:101@127.0.0.1>")
                    .replace("CSeq: 1 INVITE", f"CSeq: 1{FOLD}INVITE")
                    .replace("Content-Type: application/sdp", f"Content-Type:{FOLD}application/sdp"))


def test_a_call_whose_invite_is_folded_is_answered_and_carries_sound_both_ways(processes, tmp_path):
    peer = RtpPeer()
    try:
        base = SippBase(processes, tmp_path, identity())
        media = f"m=audio {peer.address[1]} RTP/AVP 0"
        invite = request("INVITE", 1, sdp(media), branch="z9hG4bK-[call_number]-inv", to_tag="")
        caller = base.caller("caller", scenario("caller", folded(invite), RINGING, recv(200, "m=audio"), ACK,
                                                pause(TALK_MS + 1000), request("BYE", 2), recv(200)))
        base.shows("^handset 1: ringing")
        wait_for(lambda: "SIP/2.0 180" in base.messages("caller"), "the caller to hear 180")
        base.console("answer 1", "^handset 1: connected$")
        answer = wait_for(lambda: re.search(r"(?s)SIP/2.0 200.*?m=audio (\d+) ", base.messages("caller")),
                          "the base's answer")
        write_wav(tmp_path / "tone.wav", sine(TONE_TO_PEER, TALK_MS / 1000))
        base.console(f"record 1 {tmp_path / 'heard.wav'}", "^handset 1: recording")
        base.console(f"say 1 {tmp_path / 'tone.wav'}", "^handset 1: saying")
        peer.send_stream(("127.0.0.1", int(answer.group(1))), sine(TONE_TO_HANDSET, TALK_MS / 1000))
        passed(caller)
        base.shows("^handset 1: idle$")
        wait_for(lambda: (tmp_path / "heard.wav").exists(), "the handset's recording")
        heard_by_peer = peer.audio()
    finally:
        peer.close()
    assert has_tone(heard_by_peer, TONE_TO_PEER, others=(TONE_TO_HANDSET,)), "the caller heard nothing"
    assert has_tone(read_wav(tmp_path / "heard.wav"), TONE_TO_HANDSET, others=(TONE_TO_PEER,)), \
        "the handset heard nothing"
