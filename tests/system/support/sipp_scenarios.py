"""Pieces of SIPp scenarios for the calls between SIPp and the base: the caller's INVITE and its requests
within the dialog, the responses that callee and caller expect, and the scenario that holds them. Bob is
SIPp; the base's identity is 101."""

AUDIO = "m=audio 6000 RTP/AVP 0 8 101\na=rtpmap:101 telephone-event/8000"


def sdp(media=AUDIO, address="[local_ip]"):
    return f"""v=0
o=- 1 1 IN IP4 {address}
s=-
c=IN IP4 {address}
t=0 0
{media}
"""


def request(method, cseq, body="", headers="", cseq_method=None, branch="[branch]", to_tag="[peer_tag_param]",
            contact="sip:bob@[local_ip]:[local_port]", target="[contact]"):
    """A request of the caller's dialog to `target`; with a body of SDP unless another Content-Type is in
    `headers`."""
    content_type = "" if not body or "Content-Type" in headers else "Content-Type: application/sdp\n"
    return f"""
  <send>
    <![CDATA[
{method} {target} SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch={branch}
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=b[pid]
To: <sip:101@127.0.0.1>{to_tag}
Call-ID: [call_id]
CSeq: {cseq} {cseq_method or method}
Contact: <{contact}>
Max-Forwards: 70
{headers}{content_type}Content-Length: [len]

{body}
    ]]>
  </send>
"""


INVITE_BRANCH = "z9hG4bK-[call_number]-inv"


def invite(media=AUDIO, headers="", display="Bob", body=None, target="[contact]"):
    """The caller's first INVITE, offering `media`; `body` "" offers nothing."""
    text = request("INVITE", 1, sdp(media) if body is None else body, headers, branch=INVITE_BRANCH, to_tag="",
                   target=target)
    return text.replace('"Bob"', f'"{display}"', 1)


# The ACK of a final response of 300 or more belongs to the INVITE's transaction; that of a 2xx is new.
ACK_FAILURE = request("ACK", 1, branch=INVITE_BRANCH)
ACK = request("ACK", 1)


def recv(what, *checks, optional=False, timeout=None, next_label=None):
    """Receives a response (a number) or a request (a method); `checks` are regular expressions that must
    match the whole message."""
    kind = "response" if str(what).isdigit() else "request"
    attributes = f'{kind}="{what}"'
    if optional:
        attributes += ' optional="true"'
    if timeout:
        attributes += f' timeout="{timeout}"'
    if next_label:
        attributes += f' next="{next_label}"'
    if not checks:
        return f"  <recv {attributes}/>\n"
    actions = "".join(
        f'      <ereg regexp="{escape(check)}" search_in="msg" check_it="true" assign_to="check{at}"/>\n'
        for at, check in enumerate(checks))
    return f"  <recv {attributes}>\n    <action>\n{actions}    </action>\n  </recv>\n"


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def response(status, reason, body="", headers=""):
    """A response to the request that SIPp received last."""
    content_type = "Content-Type: application/sdp\n" if body else ""
    return f"""
  <send>
    <![CDATA[
SIP/2.0 {status} {reason}
[last_Via:]
[last_From:]
[last_To:];tag=c[pid]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:200@[local_ip]:[local_port]>
{headers}{content_type}Content-Length: [len]

{body}
    ]]>
  </send>
"""


def reply(status, reason, never_lost=False, body=""):
    """A response to a request within the dialog, whose To already has its tag, with SDP when `body` is
    given. never_lost: exempt from the share of messages that SIPp is told to lose, for one that SIPp would
    never send again."""
    send = '<send lost="0">' if never_lost else "<send>"
    content_type = "Content-Type: application/sdp\n" if body else ""
    return f"""
  {send}
    <![CDATA[
SIP/2.0 {status} {reason}
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
{content_type}Content-Length: [len]

{body}
    ]]>
  </send>
"""


def pause(milliseconds):
    return f'  <pause milliseconds="{milliseconds}"/>\n'


def scenario(name, *steps):
    # Every variable that a check assigns must be used, or SIPp refuses the scenario.
    checks = max((step.count('assign_to="check') for step in steps), default=0)
    references = ",".join(f"check{at}" for at in range(checks))
    return f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="{name}">
{"".join(steps)}{f'  <Reference variables="{references}"/>' if checks else ""}
</scenario>
"""


RINGING = recv(100, optional=True) + recv(180)
BYE = request("BYE", 2) + recv(200)


# The callee keeps the INVITE's transaction, so that it can answer it after other requests came.
INVITE_RECEIVED = """  <recv request="INVITE">
    <action>
      <ereg regexp=".*" search_in="hdr" header="Via:" assign_to="via"/>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>
      <ereg regexp=".*" search_in="hdr" header="CSeq:" assign_to="cseq"/>
    </action>
  </recv>
"""


def answer_invite(status, reason, body="", headers=""):
    """A response to the INVITE that the callee received, whatever came since."""
    content_type = "Content-Type: application/sdp\n" if body else ""
    return f"""
  <send>
    <![CDATA[
SIP/2.0 {status} {reason}
Via:[$via]
From:[$from]
To:[$to];tag=c[pid]
[last_Call-ID:]
CSeq:[$cseq]
Contact: <sip:200@[local_ip]:[local_port]>
{headers}{content_type}Content-Length: [len]

{body}
    ]]>
  </send>
"""


def callee_scenario(name, *steps):
    return scenario(name, *steps).replace("</scenario>", '  <Reference variables="via,from,to,cseq"/>\n'
                                                          "</scenario>")
