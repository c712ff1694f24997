"""voxpipe against independent peers: ffmpeg's RTP stream is heard whole on the slot, and tshark decodes the
telephone events and RTCP reports that voxpipe sends."""

import re
import select
import socket
import struct
import time

import pytest

from support.audio import read_wav
from support.media_call import media  # noqa: F401 (a fixture)
from support.media_link import CMD_SEND_DTMF, TLV_CALL, TLV_DTMF, TLV_RTCP_XR, char, short, unit
from support.media_tools import Capture, ffmpeg_pcm, ffmpeg_rtp, tshark, tshark_fields
from support.waiting import wait_for

# Two seconds of a rising sweep over a steady tone, in blocks of 160 samples so that each RTP packet has 20 ms.
SWEEP = "aevalsrc=exprs='0.3*sin(2*PI*(300+400*t)*t)+0.1*sin(2*PI*1700*t)':s=8000:n=160:d=2"
FFMPEG_PORT = 40000  # where ffmpeg sends from, and where voxpipe sends its RTP to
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
    media.board.run(f"slot-record 0 {recording} 350", "recording")  # 3.5 s, in frames of 10 ms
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


# A stream of 50 packets, one step every 20 ms. Packets 10-12 and 30 are lost, 21 comes after 22, and 22 and
# 31 come twice. The burst at 10-12 makes the jitter buffer two deep, so that 22 and its copy wait for 21
# rather than make it late, and 31 and its copy wait for 32: every packet that comes is counted.
LOST, DUPLICATED = {10, 11, 12, 30}, {22, 31}
STEPS = [[] if n in LOST else [n] * (2 if n in DUPLICATED else 1) for n in range(50)]
STEPS[21], STEPS[22] = STEPS[22], STEPS[21]
FIRST_SEQ, SSRC = 30000, 0x51DE5EED
CHUNK = re.compile(r"Chunk: \d+ -- (?:Bit Vector 0x([0-9a-f]+)|Length Run ([01])s, length: (\d+)|Null Terminator)")


def send_pattern(peer, destination):
    start = time.monotonic()
    for step, indexes in enumerate(STEPS):
        for index in indexes:
            header = struct.pack(">BBHII", 0x80, 0, FIRST_SEQ + index, index * 160, SSRC)
            peer.socket.sendto(header + b"\xff" * 160, destination)
        time.sleep(max(0.0, start + (step + 1) * 0.02 - time.monotonic()))


def rle_bits(block_text):
    """The bits of a run-length block, from tshark's decoding of its chunks."""
    bits = []
    for vector, run_type, run_length in CHUNK.findall(block_text):
        if vector:
            bits += [int(vector, 16) >> shift & 1 for shift in range(14, -1, -1)]
        elif run_type:
            bits += [int(run_type)] * int(run_length)
    return bits


def test_tshark_reads_the_loss_duplicates_and_order_of_a_stream_in_the_rtcp_reports(media):
    peer, voxpipe_rtp = media.call_with_peer(
        0, 0, unit(TLV_RTCP_XR, b"pkt-loss-rle pkt-dup-rle stat-summary voip-metrics"))
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtcp.bind(("127.0.0.1", peer.address[1] + 1))
    capture = Capture(media.processes, media.folder, peer.address[1] + 1)
    # Right after a report, so that the whole stream falls between two reports, which come every 2 s: one
    # that came while dumpcap was starting is no mark.
    rtcp.setblocking(False)
    while select.select([rtcp], [], [], 0)[0]:
        rtcp.recvfrom(2048)
    rtcp.settimeout(10)
    rtcp.recvfrom(2048)
    send_pattern(peer, voxpipe_rtp)
    rtcp.recvfrom(2048)
    rtcp.close()

    decode_as = f"udp.port=={peer.address[1] + 1},rtcp"
    written = capture.stop(decode_as, "rtcp.pt == 207")
    reports = tshark_fields(written, decode_as, "rtcp.pt == 207", "rtcp.ssrc.identifier", "rtcp.ssrc.fraction",
                            "rtcp.ssrc.cum_nr", "rtcp.ssrc.ext_high", "rtcp.xr.bt", "rtcp.xr.beginseq",
                            "rtcp.xr.endseq", "rtcp.xr.stats.lost", "rtcp.xr.stats.dups", "rtcp.ssrc.discarded",
                            "rtcp.xr.voipmetrics.gmin", "rtcp.xr.voipmetrics.burstdensity",
                            "rtcp.xr.voipmetrics.gapdensity")
    print("\n".join("\t".join(report) for report in reports))
    assert len(reports) == 1, "one report covers the stream"
    (ssrcs, fractions, cumulative, highest, blocks, begins, ends, lost, duplicates, discarded, gmin, burst_density,
     gap_density) = reports[0]

    # The sender report's block: RFC 3550 counts loss as expected minus received, duplicates included
    # (50 - 48), and voxpipe's fraction is of the call so far: 2 × 256 / 50.
    # The report block and the four XR blocks are about the peer's stream; between them is voxpipe's SDES.
    identifiers = [int(ssrc, 16) for ssrc in ssrcs.split(",")]
    assert identifiers[:1] + identifiers[2:] == [SSRC] * 5
    assert (cumulative, highest) == ("2", str(FIRST_SEQ + 49))
    sender_fraction, voip_loss_rate = fractions.split(",")
    assert sender_fraction == "10"
    # The extended reports, all over the stream's 50 numbers.
    assert blocks == "1,2,6,7"
    assert begins.split(",") == [str(FIRST_SEQ)] * 3 and ends.split(",") == [str(FIRST_SEQ + 50)] * 3
    assert (lost, duplicates) == ("4", "2")
    assert (voip_loss_rate, discarded, gmin) == (str(4 * 256 // 50), "0", "16")
    # The burst holds 10 and 11, both lost; the last loss of a burst, 12, is followed by 16 received packets
    # and counts in the gap, with 30: 2 lost of the 48 other positions.
    assert (burst_density, gap_density) == ("255", str(round(2 * 256 / 48)))

    text = tshark(written, "-d", decode_as, "-Y", "rtcp.pt == 207", "-V", "-O", "rtcp")
    loss_block = text[text.index("Loss Run Length"):text.index("Duplicate Run Length")]
    duplicate_block = text[text.index("Duplicate Run Length"):text.index("Statistics Summary")]
    print(text[text.index("VoIP Metrics"):])
    assert rle_bits(loss_block)[:50] == [int(n not in LOST) for n in range(50)]
    assert rle_bits(duplicate_block)[:50] == [int(n in DUPLICATED) for n in range(50)]
