"""The quality report of a call: SIPp calls a whole base station whose media go to an RTP peer of the test,
which streams speech and sends receiver reports. For each report that comes back, the base PUBLISHes the
statistics of its own latest RTCP compound to a collector; tshark reads the same compounds in a capture,
and the two readings agree. The collector's 200 ends each PUBLISH's retransmission. An SRTP peer that sends
SRTCP, which the base does not do, has its reports dropped unread: no figure of the call comes from them."""

import base64
import re
import socket
import struct
import threading
import time

from support.audio import sine
from support.media_tools import Capture, tshark_fields
from support.rtp_peer import RtpPeer
from support.srtp_peer import SUITE_80, SrtpEndpoint, SrtpSession
from support.sipp_base import SippBase, identity, passed
from support.sipp_scenarios import ACK, RINGING, invite, pause, recv, request, scenario
from support.waiting import wait_for

COLLECTOR_PORT = 5062
PEER_SSRC = 0x1234
TALK_MS = 7000  # three of voxpipe's reports, every 2 s
XR = "a=rtcp-xr:pkt-loss-rle stat-summary=loss,dup,jitt voip-metrics"

# The fields that both readings give: the report's name, tshark's field and the XR block it belongs to.
STATISTICS = [("lost_packets", "rtcp.xr.stats.lost"), ("dup_packets", "rtcp.xr.stats.dups"),
              ("min_jitter", "rtcp.xr.stats.minjitter"), ("max_jitter", "rtcp.xr.stats.maxjitter"),
              ("mean_jitter", "rtcp.xr.stats.meanjitter"), ("dev_jitter", "rtcp.xr.stats.devjitter")]
METRICS = [("discard_rate", "rtcp.ssrc.discarded"), ("burst_density", "rtcp.xr.voipmetrics.burstdensity"),
           ("gap_density", "rtcp.xr.voipmetrics.gapdensity"), ("round_trip_delay", "rtcp.xr.voipmetrics.rtdelay"),
           ("end_system_delay", "rtcp.xr.voipmetrics.esdelay"), ("Gmin", "rtcp.xr.voipmetrics.gmin"),
           ("R_factor", "rtcp.xr.voipmetrics.rfactor"), ("JB_nominal", "rtcp.xr.voipmetrics.jbnominal"),
           ("JB_maximum", "rtcp.xr.voipmetrics.jbmax"), ("JB_abs_max", "rtcp.xr.voipmetrics.jbabsmax")]


class Collector:
    """Answers each PUBLISH with 200 and keeps every copy that comes, repetitions too."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", COLLECTOR_PORT))
        self.socket.settimeout(0.1)
        self.received = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                data, sender = self.socket.recvfrom(65536)
            except socket.timeout:
                continue
            message = data.decode(errors="replace")
            if not message.startswith("PUBLISH "):
                continue
            self.received.append((time.monotonic(), message))
            head = message.split("\r\n\r\n", 1)[0].split("\r\n")
            kept = [line for line in head[1:] if line.split(":")[0].lower() in ("via", "from", "to", "call-id",
                                                                                 "cseq")]
            self.socket.sendto(("SIP/2.0 200 OK\r\n" + "\r\n".join(kept) + "\r\nContent-Length: 0\r\n\r\n")
                               .encode(), sender)

    def close(self):
        self._stop.set()
        self._thread.join()
        self.socket.close()


def transaction(message):
    return (re.search(r"^Call-ID: *(.*?)\r$", message, re.M | re.I).group(1),
            re.search(r"^CSeq: *(.*?)\r$", message, re.M | re.I).group(1))


def local_blocks(message):
    """The fields of the report's Local section, by block type."""
    body = message.split("\r\n\r\n", 1)[1]
    local = body[body.index("Local\r\n"):body.index("Remote\r\n")]
    blocks = {}
    for text in re.split(r"(?=type: )", local)[1:]:
        fields = dict(line.split(": ", 1) for line in text.strip().split("\r\n"))
        blocks[fields["type"]] = fields
    return blocks


def send_receiver_reports(destination, stop):
    """A receiver report without blocks each second, as a peer that receives nothing sends it."""
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    while not stop.is_set():
        rtcp.sendto(struct.pack(">BBHI", 0x80, 201, 1, PEER_SSRC), destination)
        stop.wait(1)
    rtcp.close()


def answered_call(processes, tmp_path, media, *answer_shows):
    """A base that publishes to the collector, called by SIPp with `media` for TALK_MS and answered at handset
    1: the base, SIPp and the address of voxpipe's RTP."""
    base = SippBase(processes, tmp_path, identity(),
                    extra=f"<qos_publish_uri>sip:collector@127.0.0.1:{COLLECTOR_PORT}</qos_publish_uri>")
    caller = base.caller("caller", scenario("caller", invite(media), RINGING, recv(200, *answer_shows), ACK,
                                            pause(TALK_MS), request("BYE", 2), recv(200)))
    base.shows("^handset 1: ringing")
    wait_for(lambda: "SIP/2.0 180" in base.messages("caller"), "the caller to hear 180")
    base.console("answer 1", "^handset 1: connected$")
    answer = wait_for(lambda: re.search(r"(?s)SIP/2.0 200.*?m=audio (\d+) ", base.messages("caller")),
                      "the base's answer")
    return base, caller, ("127.0.0.1", int(answer.group(1)))


def test_the_quality_publish_agrees_with_tshark_and_its_200_ends_it(processes, tmp_path):
    collector = Collector()
    peer = RtpPeer()
    stop = threading.Event()
    try:
        capture = Capture(processes, tmp_path, peer.address[1] + 1)
        base, caller, voxpipe_rtp = answered_call(processes, tmp_path, f"m=audio {peer.address[1]} RTP/AVP 0\n{XR}")
        peer.send_stream(voxpipe_rtp, sine(700, TALK_MS / 1000), ssrc=PEER_SSRC)
        reporter = threading.Thread(target=send_receiver_reports,
                                    args=(("127.0.0.1", voxpipe_rtp[1] + 1), stop), daemon=True)
        reporter.start()
        passed(caller)
        stop.set()
        reporter.join()
        base.shows("^handset 1: idle$")
        wait_for(lambda: collector.received, "a PUBLISH")
        time.sleep(2)  # the time of three retransmissions, were any still to come
        decode_as = f"udp.port=={peer.address[1] + 1},rtcp"
        written = capture.stop(decode_as, "rtcp.pt == 207")
    finally:
        stop.set()
        peer.close()
        collector.close()

    transactions = [transaction(message) for _, message in collector.received]
    assert len(set(transactions)) == len(transactions), "a PUBLISH came again after its 200"

    names = [field for _, field in STATISTICS + METRICS]
    readings = tshark_fields(written, decode_as, "rtcp.pt == 207", "rtcp.xr.endseq", "rtcp.ssrc.fraction",
                             "rtcp.xr.voipmetrics.moslq", *names)
    by_end = {}
    for endseq, fractions, moslq, *values in readings:
        by_end[int(endseq.split(",")[-1])] = (int(fractions.split(",")[-1]), float(moslq),
                                             dict(zip(names, values)))
    compared = 0
    for _, message in collector.received:
        blocks = local_blocks(message)
        if "6" not in blocks:
            continue  # published before voxpipe's first report
        statistics, metrics = blocks["6"], blocks["7"]
        assert int(statistics["SSRC"], 16) == int(metrics["SSRC"], 16) == PEER_SSRC
        loss_rate, mos_lq, seen = by_end[int(statistics["end_seq"])]
        assert int(metrics["loss_rate"]) == loss_rate
        assert round(mos_lq * 10) == int(metrics["MOS-LQ"])
        for name, field in STATISTICS:
            assert int(statistics[name]) == int(seen[field]), name
        for name, field in METRICS:
            assert int(metrics[name]) == int(seen[field]), name
        compared += 1
    print(f"{len(collector.received)} reports, {compared} compared with tshark's reading")
    assert compared >= 2


KEY = bytes(range(1, 31))  # the peer's master key and salt
SRTCP_TRAILER = 4 + 10  # E flag and index, 80-bit tag


def peer_sender_report(ssrc, packets):
    """A sender report of the peer with one block, NTP time now: read as plain RTCP, it would become the
    base's LSR and, with the block, a round trip."""
    seconds = time.time() + 2208988800
    ntp = int(seconds) << 32 | int((seconds % 1) * (1 << 32))
    block = struct.pack(">IIIIII", 0, 0, packets, 0, 0x12345678, 0x8000)
    return struct.pack(">BBHIQIII", 0x81, 200, 12, ssrc, ntp, packets * 160, packets, packets * 160) + block


def check_srtcp_layout(plain, srtcp):
    """RFC 3711, 3.4: header and SSRC in the clear, the rest encrypted, then E flag and index, then the tag."""
    assert len(srtcp) == len(plain) + SRTCP_TRAILER
    assert srtcp[:8] == plain[:8]
    assert srtcp[8:len(plain)] != plain[8:]
    assert srtcp[len(plain)] & 0x80, "the E flag: encrypted"


def test_an_srtp_call_drops_the_peer_s_srtcp_unread_and_its_report_holds_no_noise(processes, tmp_path):
    collector = Collector()
    peer = SrtpEndpoint()
    rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    session = SrtpSession(KEY, SUITE_80, outbound=True)
    plain_reports = []
    stop = threading.Event()
    try:
        capture = Capture(processes, tmp_path, peer.port + 1)
        crypto = f"a=crypto:1 {SUITE_80} inline:{base64.b64encode(KEY).decode()}"
        media = f"m=audio {peer.port} RTP/SAVP 0\n{crypto}\n{XR}"
        base, caller, voxpipe_rtp = answered_call(processes, tmp_path, media, "a=crypto:")
        voxpipe_rtcp = ("127.0.0.1", voxpipe_rtp[1] + 1)

        start = time.monotonic()
        packets = TALK_MS // 20
        speech = [session.protect(struct.pack(">BBHII", 0x80, 0, n, n * 160, PEER_SSRC) + bytes([0xff] * 160))
                  for n in range(packets)]
        peer.send_on_schedule(voxpipe_rtp, [(start + n * 0.02, n, packet) for n, packet in enumerate(speech)])

        def report():
            for second in range(1, TALK_MS // 1000):
                if stop.wait(max(0.0, start + second - time.monotonic())):
                    return
                plain = peer_sender_report(PEER_SSRC, second * 50)
                srtcp = session.protect_rtcp(plain)
                check_srtcp_layout(plain, srtcp)
                rtcp.sendto(srtcp, voxpipe_rtcp)
                # A receiver report in the clear now and then, so that the base still publishes.
                if second % 2:
                    receiver_report = struct.pack(">BBHI", 0x80, 201, 1, PEER_SSRC)
                    rtcp.sendto(receiver_report, voxpipe_rtcp)
                    plain_reports.append(receiver_report)

        reporter = threading.Thread(target=report, daemon=True)
        reporter.start()
        passed(caller)
        stop.set()
        reporter.join()
        base.shows("^handset 1: idle$")
        wait_for(lambda: len(collector.received) >= len(plain_reports), "a PUBLISH for each plain report")
        decode_as = f"udp.port=={peer.port + 1},rtcp"
        written = capture.stop(decode_as, "rtcp.pt == 207")
    finally:
        stop.set()
        peer.close()
        rtcp.close()
        session.close()
        collector.close()

    assert plain_reports
    assert len(collector.received) == len(plain_reports), "a PUBLISH came for a report that was not plain RTCP"
    for _, message in collector.received:
        remote = message.split("Remote\r\n", 1)[1]
        assert "type:" not in remote, remote
        metrics = local_blocks(message).get("7")
        if metrics:
            assert metrics["round_trip_delay"] == "0"
    # Our reports about the peer echo no LSR: no sender report of the peer was ever read.
    blocks = tshark_fields(written, decode_as, "rtcp.pt == 200 && rtcp.ssrc.identifier", "rtcp.ssrc.lsr")
    assert blocks and all(lsr == "0" for (lsr,) in blocks), blocks
    base.logs("Dropped 1 RTCP packets that are not plain RTCP on call 1")
