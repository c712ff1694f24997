"""voxpipe against independent peers: ffmpeg's RTP stream is heard whole on the slot, and tshark decodes the
telephone events and RTCP reports that voxpipe sends."""

import pytest

from support.audio import read_wav
from support.media_call import media  # noqa: F401 (a fixture)
from support.media_link import CMD_SEND_DTMF, TLV_CALL, TLV_DTMF, char, short
from support.media_tools import Capture, ffmpeg_pcm, ffmpeg_rtp, tshark_fields
from support.waiting import wait_for

# Two seconds of a rising sweep over a steady tone, in blocks of 160 samples so that each RTP packet has 20 ms.
SWEEP = "aevalsrc=exprs='0.3*sin(2*PI*(300+400*t)*t)+0.1*sin(2*PI*1700*t)':s=8000:n=160:d=2"
FFMPEG_PORT = 40000


PACKET = 160
PAUSE = [0] * 80  # a frame of 10 ms in which the jitter buffer had nothing to play


def follow(recorded, reference):
    """How many of the reference's packets are heard intact and in order, one after the other, and how many
    pauses lie between them. Only a whole frame of silence may come between two packets: a depth-1 jitter
    buffer pauses when the next packet has not yet come, and plays it late rather than lose it."""
    first = reference[:PACKET]
    at = next((at for at in range(len(recorded) - PACKET) if recorded[at:at + PACKET] == first), None)
    if at is None:
        return 0, 0
    heard = pauses = 0
    for start in range(0, len(reference), PACKET):
        while heard and recorded[at:at + 80] == PAUSE:
            at, pauses = at + 80, pauses + 1
        if recorded[at:at + PACKET] != reference[start:start + PACKET]:
            break
        at, heard = at + PACKET, heard + 1
    return heard, pauses


@pytest.mark.parametrize("first_seq", [0, 65500], ids=["from-zero", "across-the-wrap"])
def test_an_ffmpeg_stream_reaches_the_slot_whole(media, first_seq):
    reference = ffmpeg_pcm(SWEEP, media.folder)
    assert len(reference) == 2 * 8000
    voxpipe_rtp = media.call_to(0, 0, ("127.0.0.1", FFMPEG_PORT))
    media.board.process.expect("slot 0: open")
    capture = Capture(media.processes, media.folder, voxpipe_rtp[1])
    recording = media.folder / "heard.wav"
    media.board.run(f"record 0 {recording} 350", "recording")  # 3.5 s, in frames of 10 ms
    sender = ffmpeg_rtp(media.processes, SWEEP, voxpipe_rtp, FFMPEG_PORT, first_seq, 0x5EED)
    media.board.process.expect(r"slot 0: recorded .* \(350 frames\)", timeout=10)
    assert sender.wait() == 0, sender.output
    decode_as, sent = f"udp.port=={voxpipe_rtp[1]},rtp", f"rtp && udp.dstport=={voxpipe_rtp[1]}"
    written = capture.stop(decode_as, f"{sent} && rtp.seq == {(first_seq + 99) % 65536}")
    numbers = [int(seq) for seq, in tshark_fields(written, decode_as, sent, "rtp.seq")]
    assert numbers == [(first_seq + n) % 65536 for n in range(100)]  # as ffmpeg numbered them

    heard, pauses = follow(read_wav(recording), reference)
    print(f"stream from sequence {first_seq}: {heard} of {len(reference) // PACKET} packets heard intact, "
          f"with {pauses} pauses of 10 ms")
    assert heard == len(reference) // PACKET and pauses <= 5


def test_tshark_reads_the_twelve_digits_as_telephone_events(media):
    peer, _ = media.call_with_peer(0, 0, char(TLV_DTMF, 101))
    capture = Capture(media.processes, media.folder, peer.address[1])
    events = (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11)
    for event in events:
        media.link.send(CMD_SEND_DTMF, short(TLV_CALL, 0), short(TLV_DTMF, event))

    def ended():  # the last digit's end has come: byte 13 of an event packet has the end bit
        return [packet for packet in peer.received() if packet[1] & 0x7F == 101 and packet[12] == 11
                and packet[13] & 0x80]
    wait_for(ended, "the end of the last telephone event", timeout=30)

    decode_as = f"udp.port=={peer.address[1]},rtp"
    written = capture.stop(decode_as, "rtpevent.event_id == 11 && rtpevent.end_of_event == 1")
    decoded = tshark_fields(written, decode_as, "rtpevent", "rtp.timestamp",
                            "rtpevent.event_id", "rtpevent.end_of_event")
    digits = {}  # by timestamp: an event keeps the timestamp of its start in all its packets
    for timestamp, event, end in decoded:
        digits.setdefault(int(timestamp), []).append((int(event), end in ("1", "True")))
    print(f"tshark decoded {len(decoded)} event packets in {len(digits)} events")
    assert [packets[0][0] for packets in digits.values()] == list(events)
    assert all(len({event for event, _ in packets}) == 1 and packets[-1][1] for packets in digits.values())

