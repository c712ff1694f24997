"""voxpipe carries speech between the voice slots of the simulated board and RTP peers, plays tones and
DTMF, and mixes a conference on one slot."""

import socket
import time

from support.audio import has_tone, sine, write_wav
from support.board import wake_ups
from support.media_call import media  # noqa: F401 (a fixture)
from support.media_link import (CMD_END, CMD_PLAYBACK_TONE, CMD_RTCP_REPORT, CMD_SEND_DTMF, CMD_SETUP_DEVICE,
                                CMD_SETUP_RTP, CMD_TUNNEL_RTP, TLV_CALL, TLV_CALL_ID, TLV_DTMF, TLV_RTP, TLV_SENT,
                                TLV_TDM_SLOT, TLV_TONE, TLV_TONE_TABLE, char, short)
from support.media_tools import dtmf_detect
from support.waiting import wait_for


def test_speech_goes_from_a_slot_to_the_peer_and_back(media):
    write_wav(media.folder / "speech.wav", sine(1000, 4))
    media.board.run(f"slot-say 0 {media.folder / 'speech.wav'}", "saying")
    peer, voxpipe_rtp = media.call_with_peer(0, 0)
    media.board.process.expect("slot 0: open")

    sent = peer.wait_for_packets(60)
    assert all(len(packet) == 12 + 160 and packet[1] & 0x7F == 0 for packet in sent)
    assert has_tone(peer.audio(sent[10:60]), 1000, others=(500, 1300, 2000))

    peer.send_stream(voxpipe_rtp, sine(500, 3))
    heard = media.record(0, 150)
    assert has_tone(heard[8000:], 500, others=(1000, 1300, 250))


def test_a_tone_plays_on_a_slot_and_stopping_it_drops_what_the_driver_holds(media):
    media.link.send(CMD_SETUP_RTP, short(TLV_CALL, 1))  # a channel that only plays tones
    media.link.send(CMD_SETUP_DEVICE, short(TLV_CALL, 1), short(TLV_TDM_SLOT, 1))
    media.board.process.expect("slot 1: open")
    media.link.send(CMD_PLAYBACK_TONE, short(TLV_CALL, 1), short(TLV_TONE_TABLE, 1), short(TLV_TONE, 2))

    heard = media.record(1, 50)  # busy: 480 and 620 Hz, a quarter of a second each way
    sounding = heard[400:1600]
    assert has_tone(sounding, 480, others=(425, 700, 1000)) and has_tone(sounding, 620, others=(425, 700, 1000))

    media.link.send(CMD_PLAYBACK_TONE, short(TLV_CALL, 1), short(TLV_TONE, 0))
    media.board.process.expect("slot 1: request 5")
    media.link.expect_log("Clear playback on channel 2")
    assert max(map(abs, media.record(1, 20))) == 0


def test_the_twelve_digits_are_sent_in_band(media):
    peer, _ = media.call_with_peer(0, 3)
    media.board.process.expect("slot 3: open")
    for event in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11):
        media.link.send(CMD_SEND_DTMF, short(TLV_CALL, 0), short(TLV_DTMF, event))
    # Each digit takes half a second, sent in packets of 20 ms.
    packets = peer.wait_for_packets(12 * 25 + 10, timeout=30)
    heard = media.folder / "digits.ulaw"
    heard.write_bytes(b"".join(packet[12:] for packet in packets if packet[1] & 0x7F == 0))
    assert dtmf_detect(heard) == "123456789*0#"  # as spandsp's receiver hears them


def test_a_conference_on_one_slot_mixes_both_peers_and_keeps_the_second_when_the_first_leaves(media):
    first, first_rtp = media.call_with_peer(0, 2)
    second, second_rtp = media.call_with_peer(1, 2)
    first.send_stream(first_rtp, sine(500, 8))
    second.send_stream(second_rtp, sine(1300, 8))

    heard = media.record(2, 100)
    assert has_tone(heard[2000:], 500, others=(1000, 1700)) and has_tone(heard[2000:], 1300, others=(1000, 1700))
    first.forget()
    second.forget()
    assert has_tone(first.audio(first.wait_for_packets(40)[10:]), 1300, others=(500, 1000))
    assert has_tone(second.audio(second.wait_for_packets(40)[10:]), 500, others=(1300, 1000))

    media.link.send(CMD_END, short(TLV_CALL, 0))
    media.link.expect_log("Close call 1")
    heard = media.record(2, 100)
    assert has_tone(heard[2000:], 1300, others=(500, 1000, 1700))


def test_digits_go_as_telephone_events_when_the_peer_takes_them(media):
    peer, _ = media.call_with_peer(0, 0, char(TLV_DTMF, 101))
    media.link.send(CMD_SEND_DTMF, short(TLV_CALL, 0), short(TLV_DTMF, 11))

    def events():
        return [packet for packet in peer.received() if packet[1] & 0x7F == 101]
    wait_for(lambda: any(packet[13] & 0x80 for packet in events()), "the end of the telephone event")
    assert {packet[12] for packet in events()} == {11}


def test_rtcp_reports_go_to_the_peer_and_a_copy_to_callhub(media):
    peer, _ = media.call_with_peer(0, 0, call_id=b"call-1@example.org")
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtcp.bind(("127.0.0.1", peer.address[1] + 1))
    rtcp.settimeout(20)
    report = media.link.expect(CMD_RTCP_REPORT)
    assert report.get(TLV_CALL_ID) == b"call-1@example.org"
    sent = report.get(TLV_SENT)
    assert sent[1] in (200, 201)  # a sender or receiver report opens the compound
    compound, _ = rtcp.recvfrom(2048)
    assert compound[1] in (200, 201)
    rtcp.close()


def test_what_is_not_rtp_on_a_media_socket_goes_to_callhub(media):
    peer, voxpipe_rtp = media.call_with_peer(2, 1)
    stun = bytes.fromhex("0001 0000 2112a442") + bytes(12)
    peer.socket.sendto(stun, voxpipe_rtp)
    relayed = media.link.expect(CMD_TUNNEL_RTP)
    assert relayed.short(TLV_CALL) == 2
    assert relayed.get(TLV_RTP) == stun


def test_an_ended_call_leaves_voxpipe_asleep(media):
    media.call_with_peer(0, 0)
    media.board.process.expect("slot 0: open")
    media.link.send(CMD_END, short(TLV_CALL, 0))
    media.board.process.expect("slot 0: closed")
    media.link.expect_log("Close call 1")

    before = wake_ups(media.voxpipe)
    time.sleep(3)  # the span over which nothing may happen: no RTCP timer, no slot
    woken = wake_ups(media.voxpipe) - before
    print(f"voxpipe woke {woken} times in 3 s after its call ended")
    assert woken <= 1
