"""Incoming calls through callhub's real transport, played by SIPp after it has registered the identity: an
identity without a handset refuses with 410, also when it forwards on busy, and a call that waits for its
forwarding time gets its port pair from the media process and is cancelled with 200 and 487, each
acknowledged."""

import struct

import pytest

from support.media_link import CMD_PORT_READY, CMD_SETUP_PORT, TLV_CALL, TLV_CALL_ID, TLV_RTCP, TLV_RTP, short
from support.registrar import subscriber
from support.sipp_calls import ACK, call_from_sipp, cancel, invite, registered_contact

NO_HANDSET = f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="no handset">
  <send>{invite()}</send>
  <recv response="100"/>
  <recv response="410"/>
  <send>{ACK}</send>
</scenario>
"""

CANCELLED = f"""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="cancelled">
  <send>{invite()}</send>
  <recv response="100"/>
  <pause milliseconds="1500"/>
  <send>{cancel()}</send>
  <recv response="200"/>
  <recv response="487"/>
  <send>{ACK}</send>
</scenario>
"""


@pytest.mark.parametrize("settings", [{}, {"user_forward_mode": 2, "user_forward_number": "200"}],
                         ids=["plain", "forward-on-busy"])
def test_an_identity_without_a_handset_answers_410(processes, tmp_path, media, settings):
    _, contact = registered_contact(processes, tmp_path, media, subscriber("101", "unused") | settings)
    sipp = call_from_sipp(processes, tmp_path, "no-handset", NO_HANDSET, contact)
    assert sipp.wait() == 0, sipp.output


def test_a_call_waiting_for_forwarding_gets_its_ports_and_is_cancelled(processes, tmp_path, media):
    identity = subscriber("101", "unused") | {"user_forward_mode": 3, "user_forward_number": "200",
                                              "user_forward_timeout": 30}
    _, contact = registered_contact(processes, tmp_path, media, identity)
    sipp = call_from_sipp(processes, tmp_path, "cancelled", CANCELLED, contact)
    values = media.expect(CMD_SETUP_PORT)
    call = struct.unpack(">H", values[TLV_CALL])[0]
    assert values[TLV_CALL_ID]
    media.send(CMD_PORT_READY, short(TLV_CALL, call), short(TLV_RTP, 40000), short(TLV_RTCP, 40001))
    assert sipp.wait() == 0, sipp.output
