"""Incoming calls that callhub sends away at once, played by SIPp after it has registered the identity:
forwarding always answers 302 with the forward target and a Diversion, do not disturb answers 480. Each call
first fetches the identity's Incoming action URL, recorded by a small HTTP server, with the caller's number
and name URL-encoded however the caller wrote them."""

from urllib.parse import parse_qs, urlsplit

import pytest

from support.registrar import subscriber
from support.sipp_calls import ACK, call_from_sipp, invite, registered_contact
from support.sipp_recorder import RECORDER_PORT, Recorder

# The caller's name tries to end the query and to add a header line of its own.
HOSTILE_INVITE = invite(display="Eve&admin=1 x", user="12%2634", contact="eve", media="m=audio 6000 RTP/AVP 0")


def scenario(status, checks="", references=""):
    return f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="sent away with {status}">
  <send>{HOSTILE_INVITE}</send>
  <recv response="100"/>
  <recv response="{status}">
    <action>{checks}</action>
  </recv>
  <send>{ACK}</send>
{f'  <Reference variables="{references}"/>' if references else ""}
</scenario>
"""


FORWARDED = scenario(302, """
      <ereg regexp="&lt;sip:200@127.0.0.1&gt;" search_in="hdr" header="Contact:" check_it="true"
            assign_to="target"/>
      <ereg regexp="sip:101@127.0.0.1" search_in="hdr" header="Diversion:" check_it="true"
            assign_to="diversion"/>""", "target,diversion")
REFUSED = scenario(480)


@pytest.fixture
def recorder():
    server = Recorder()
    yield server
    server.close()


INCOMING_URL = f"http://127.0.0.1:{RECORDER_PORT}/incoming?x=1&amp;num=$remote&amp;name=$display_remote"


@pytest.mark.parametrize("settings, played", [
    ({"user_forward_mode": 1, "user_forward_number": "200"}, FORWARDED),
    ({"user_dnd": "true"}, REFUSED),
], ids=["forwarded", "do-not-disturb"])
def test_a_call_sent_away_fetches_the_incoming_url_with_its_caller_encoded(processes, tmp_path, media, recorder,
                                                                          settings, played):
    identity = subscriber("101", "unused") | {"user_action_incoming": INCOMING_URL} | settings
    _, contact = registered_contact(processes, tmp_path, media, identity)
    sipp = call_from_sipp(processes, tmp_path, "sent-away", played, contact)
    assert sipp.wait() == 0, sipp.output
    request = urlsplit(recorder.next())
    assert request.path == "/incoming"
    query = parse_qs(request.query, keep_blank_values=True)
    # Decoded once, each value is what the caller wrote: its '&' and '=' made no query items of their own.
    assert query == {"x": ["1"], "num": ["12&34"], "name": ["Eve&admin=1 x"]}
