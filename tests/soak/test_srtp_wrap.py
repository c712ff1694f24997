"""Four SRTP calls at once from SIPp to four handsets, whose far ends are libsrtp2 peers of the test. Each peer
starts its sequence numbers a little below 65535, so that every stream wraps (and its roll-over counter steps)
within its first seconds, and its packets meet a network that loses and reorders some of them, across the
wrap too, while the peer's clock runs fast or slow. Every packet carries its number in its first samples,
so the handset's recording shows which packets voxpipe played, in which order and when: once the jitter
buffer has learned its depth from the first reordering, none is missing beyond those lost, and the delay
from the peer's sending to the handset's hearing stays within what the jitter buffer can hold. What voxpipe
sends back authenticates throughout, with no gap in its sequence."""

import base64
import math
import os
import random
import re
import statistics
import struct
import time
from dataclasses import dataclass, field

from support.audio import RATE, has_tone, read_wav, sine, ulaw_decode, ulaw_encode, write_wav
from support.base_station import BaseStation
from support.registrar import identity_settings
from support.sip_peer import wait_for_udp_port
from support.sipp_base import passed
from support.sipp_calls import BASE_PORT, registrar_scenario
from support.sipp_scenarios import ACK, RINGING, invite, recv, reply, scenario
from support.srtp_peer import OK, SUITE_32, SUITE_80, SrtpEndpoint, SrtpSession
from support.waiting import wait_for

PACKET_S = 0.02
PACKET_SAMPLES = 160
FRAME_SAMPLES = 80  # what the voice slot plays each 10 ms
LOSS_SHARE = 0.03
REORDER_SHARE = 0.02  # of the packets, each swapped with one up to three places later
MAX_SWAP = 3
SETTLE_PACKETS = 25  # the first half second reaches the base as sent
# Then a packet overtakes the three before it. The jitter buffer starts without delay and deepens by one for
# each packet that comes too late to be played, so it loses those three (at most) and learns a depth that
# absorbs every later reordering.
TEACHING_SWAP = (SETTLE_PACKETS, SETTLE_PACKETS + 3)
LEARNED_FROM = TEACHING_SWAP[1] + 1  # gaps count from here on
CLEAN_TAIL_PACKETS = 50  # so do the last: a buffer waiting at a gap near the end would keep them
BEFORE_WRAP = 100  # packets before the first wrap, two seconds
# What may lie between sending and hearing: the jitter buffer's 32 packets, the slot's 4 frames queued ahead,
# and a frame of scheduling on either side.
DELAY_BOUND_S = 32 * PACKET_S + 4 * 0.01 + 2 * 0.01
EDGE_S = 5  # the delay at the start and at the end: the median over so many seconds
CALLER_PORTS = (5080, 5082, 5084, 5086)
SETTLE_S = 1  # after the streams: the buffers play out

# A stamp of four samples at the start of each 10 ms half of a packet: the call and the half's number in
# three base-64 digits, each as a mu-law byte 0x20-0x5F, which decode to distinct values.
STAMP_BASE = 0x20
STAMP_DIGITS = {ulaw_decode(STAMP_BASE + value): value for value in range(64)}
STAMP_SAMPLES = 4
DECODED_BYTES = [ulaw_decode(byte) for byte in range(256)]
TONE_AMPLITUDE = 8000


@dataclass
class CallPlan:
    handset: int
    suite: str
    drift_ppm: int  # positive: the peer's clock runs fast, it sends more often than every 20 ms
    tone: int  # Hz, of the peer's stream
    handset_tone: int  # Hz, of what the handset says
    # At the wrap, by the position of a packet from the first one numbered 0: pairs sent in each other's place,
    # and packets lost.
    wrap_swaps: list = field(default_factory=list)
    wrap_lost: list = field(default_factory=list)

    @property
    def identity(self):
        return f"10{self.handset}"


CALLS = [
    CallPlan(1, SUITE_80, +5000, 1100, 700, wrap_swaps=[(-1, 0)]),
    CallPlan(2, SUITE_32, -5000, 500, 1300, wrap_swaps=[(-1, 1)], wrap_lost=[0]),
    CallPlan(3, SUITE_80, +300, 1500, 900, wrap_swaps=[(-2, 1)]),
    CallPlan(4, SUITE_32, -300, 600, 1700, wrap_lost=[-1, 0]),
]


def ipui(handset):
    return f"027A4D10{handset:02X}"


def settings():
    identities = {plan.handset: {"user_active": "true", "user_name": plan.identity, "user_host": "127.0.0.1",
                                 "user_pass": "unused", "user_expiry": 3600, "user_ipui": ipui(plan.handset)}
                  for plan in CALLS}
    return ('<?xml version="1.0"?>\n<settings><phone-settings><pnp_delay>1</pnp_delay>'
            "<setting_server>http://127.0.0.1:9/</setting_server>"
            f"<sip_port>{BASE_PORT}</sip_port>{identity_settings(identities)}</phone-settings></settings>\n")


def start_base(processes, folder):
    """SIPp registers the four identities, each with its own handset paired; returns the base and the
    Contact of each identity."""
    (folder / "registrar.xml").write_text(registrar_scenario())
    log = folder / "registrar-log.txt"
    processes.start("sipp", "-sf", folder / "registrar.xml", "-i", "127.0.0.1", "-p", "5060", "-m", len(CALLS),
                    "-nostdin", "-timeout", "60s", "-trace_logs", "-log_file", log, cwd=folder)
    wait_for_udp_port(5060)
    base = BaseStation(processes, folder, {"settings.xml": settings(), "rfpi.txt": "0123456789\n"})
    for plan in CALLS:
        base.console(f"pair {plan.handset}", f"^handset {plan.handset}: registered")
    def registered():
        contacts = re.findall(r"CONTACT (\S+)", log.read_text()) if log.exists() else []
        return len(contacts) == len(CALLS) and contacts

    contacts = wait_for(registered, "the identities to register with SIPp")
    for plan in CALLS:
        base.knows_handset(plan.handset, ipui(plan.handset))
    return base, {re.match(r"sip:(\d+)@", contact).group(1): contact for contact in contacts}


def stamped_packet_audio(plan, index):
    """The mu-law payload of the stream's packet `index`: two stamped halves of the call's tone."""
    payload = bytearray()
    for half in (0, 1):
        number = 2 * index + half
        at = index * PACKET_SAMPLES + half * FRAME_SAMPLES
        digits = (plan.handset, number >> 12 & 63, number >> 6 & 63, number & 63)
        tone = (TONE_AMPLITUDE * math.sin(2 * math.pi * plan.tone * n / RATE)
                for n in range(at + STAMP_SAMPLES, at + FRAME_SAMPLES))
        payload += bytes(STAMP_BASE + digit for digit in digits) + bytes(ulaw_encode(int(s)) for s in tone)
    return bytes(payload)


class Stream:
    """The packets of one call's peer, protected by libsrtp2 in order, and the network's plan for them: which
    are lost, and the order in which the others leave."""

    def __init__(self, plan, key, count):
        self.plan = plan
        self.count = count
        rng = random.Random(plan.handset)
        self.first_seq = 0x10000 - BEFORE_WRAP - 10 * plan.handset
        assert count >= BEFORE_WRAP + 10 * plan.handset + 2 * CLEAN_TAIL_PACKETS, "too short a call to wrap"
        self.ssrc = 0x5EED0000 + plan.handset
        timestamp = rng.randrange(1 << 32)
        session = SrtpSession(key, plan.suite, outbound=True)
        self.audio = [stamped_packet_audio(plan, index) for index in range(count)]
        self.packets = []
        for index, audio in enumerate(self.audio):
            # The first packet starts a talk spurt.
            header = struct.pack(">BBHII", 0x80, 0x80 if index == 0 else 0, (self.first_seq + index) & 0xFFFF,
                                 (timestamp + index * PACKET_SAMPLES) & 0xFFFFFFFF, self.ssrc)
            self.packets.append(session.protect(header + audio))
        session.close()
        self.order, self.lost = self._disrupt(rng)

    def _disrupt(self, rng):
        order = list(range(self.count))
        wrap = 0x10000 - self.first_seq  # the position of the first packet numbered 0
        swaps = [TEACHING_SWAP] + [(wrap + earlier, wrap + later) for earlier, later in self.plan.wrap_swaps]
        touched = set(range(LEARNED_FROM))
        for earlier, later in swaps:
            order[earlier], order[later] = order[later], order[earlier]
            touched |= {earlier, later}
        lost = {wrap + at for at in self.plan.wrap_lost}
        touched |= lost
        for at in range(LEARNED_FROM, self.count - CLEAN_TAIL_PACKETS - MAX_SWAP):
            if at in touched:
                continue
            if rng.random() < REORDER_SHARE:
                other = at + rng.randint(1, MAX_SWAP)
                if other not in touched:
                    order[at], order[other] = order[other], order[at]
                    touched |= {at, other}
            elif rng.random() < LOSS_SHARE:
                lost.add(at)
                touched.add(at)
        return order, lost

    def schedule(self, start):
        """(moment, packet index, datagram) of each packet that the network lets through, the lost ones' places
        left empty, on the peer's drifting clock."""
        interval = PACKET_S / (1 + self.plan.drift_ppm * 1e-6)
        return [(start + place * interval, (place, index), self.packets[index])
                for place, index in enumerate(self.order) if index not in self.lost]

    def decoded(self, index):
        """The samples that the handset must hear of a packet."""
        return [DECODED_BYTES[byte] for byte in self.audio[index]]

    @property
    def reordered(self):
        return sum(index != place for place, index in enumerate(self.order))


def read_stamp(frame, handset):
    """The half's number that the frame carries, or None."""
    digits = [STAMP_DIGITS.get(sample) for sample in frame[:STAMP_SAMPLES]]
    if None in digits or digits[0] != handset:
        return None
    return digits[1] << 12 | digits[2] << 6 | digits[3]


def heard_packets(samples, stream):
    """(frame of the recording, packet index) of each packet heard whole, in the order heard, and how many
    halves were heard apart from their packet or altered."""
    frames = [samples[at:at + FRAME_SAMPLES] for at in range(0, len(samples) - FRAME_SAMPLES + 1, FRAME_SAMPLES)]
    halves = [read_stamp(frame, stream.plan.handset) for frame in frames]
    heard, stray, at = [], 0, 0
    while at < len(halves):
        number = halves[at]
        if number is None:
            at += 1
            continue
        index = number // 2
        whole = (number % 2 == 0 and at + 1 < len(halves) and halves[at + 1] == number + 1
                 and index < stream.count and frames[at] + frames[at + 1] == stream.decoded(index))
        if whole:
            heard.append((at, index))
            at += 2
        else:
            stray += 1
            at += 1
    return heard, stray


def returned_stream(endpoint, key, suite):
    """What voxpipe sent to the peer, unprotected by libsrtp2 in order of arrival: the count of packets that
    failed, the sequence numbers of the others, and their mu-law speech."""
    session = SrtpSession(key, suite, outbound=False)
    failed, numbers, speech = 0, [], []
    for _, datagram in endpoint.received:
        status, packet = session.unprotect(datagram)
        if status != OK:
            failed += 1
            continue
        numbers.append(struct.unpack_from(">H", packet, 2)[0])
        if packet[1] & 0x7F == 0:
            speech += [ulaw_decode(byte) for byte in packet[12:]]
    session.close()
    return failed, numbers, speech


def sequence_faults(numbers):
    """Packets missing between successive numbers, and successive numbers that were not newer."""
    steps = [(later - earlier) & 0xFFFF for earlier, later in zip(numbers, numbers[1:])]
    return sum(step - 1 for step in steps if 0 < step < 0x8000), sum(step == 0 or step >= 0x8000 for step in steps)


def caller(plan, endpoint, key):
    media = (f"m=audio {endpoint.port} RTP/SAVP 0\n"
             f"a=crypto:1 {plan.suite} inline:{base64.b64encode(key).decode()}")
    steps = [invite(media), RINGING, recv(200, f"a=crypto:1 {plan.suite} inline:"), ACK, recv("BYE"),
             reply(200, "OK")]
    return scenario("caller", *steps).replace("<sip:101@127.0.0.1>", f"<sip:{plan.identity}@127.0.0.1>")


class Call:
    def __init__(self, processes, folder, plan, seconds):
        self.plan = plan
        self.folder = folder
        self.endpoint = SrtpEndpoint()
        self.key = os.urandom(30)
        self.stream = Stream(plan, self.key, int(seconds / PACKET_S))
        self.processes = processes
        self.seconds = seconds

    def dial(self, base, contact):
        """SIPp calls the handset's identity, which answers; the base's answer names its port and key."""
        handset = self.plan.handset
        name = f"caller{handset}"
        (self.folder / f"{name}.xml").write_text(caller(self.plan, self.endpoint, self.key))
        self.messages = self.folder / f"{name}-messages.txt"
        self.sipp = self.processes.start(
            "sipp", f"127.0.0.1:{BASE_PORT}", "-sf", self.folder / f"{name}.xml", "-i", "127.0.0.1", "-p",
            CALLER_PORTS[handset - 1], "-m", "1", "-nostdin", "-timeout", f"{int(self.seconds) + 90}s", "-key",
            "contact", contact, "-trace_msg", "-message_file", self.messages, cwd=self.folder)
        base.shows(rf"^handset {handset}: ringing")
        wait_for(lambda: "SIP/2.0 180" in self.messages.read_text(errors="replace"), "the caller to hear 180")
        base.console(f"answer {handset}", f"^handset {handset}: connected$")
        answer = wait_for(lambda: re.search(r"(?s)SIP/2.0 200 .*?m=audio (\d+) .*?inline:([A-Za-z0-9+/]+)",
                                            self.messages.read_text(errors="replace")), "the base's answer")
        self.voxpipe = ("127.0.0.1", int(answer.group(1)))
        self.base_key = base64.b64decode(answer.group(2) + "=" * (-len(answer.group(2)) % 4))

    def listen(self, base):
        handset = self.plan.handset
        self.recording = self.folder / f"heard{handset}.wav"
        write_wav(self.folder / f"says{handset}.wav", sine(self.plan.handset_tone, self.seconds + 10))
        base.console(f"say {handset} {self.folder / f'says{handset}.wav'}", f"^handset {handset}: saying")
        # The recording starts at the slot's next tick after the line: the delays come out at most 10 ms long.
        self.recording_started = time.monotonic()
        base.console(f"record {handset} {self.recording}", f"^handset {handset}: recording")

    def start_stream(self, start):
        self.endpoint.send_on_schedule(self.voxpipe, self.stream.schedule(start))

    def hang_up(self, base):
        handset = self.plan.handset
        base.console(f"hangup {handset}", f"^handset {handset}: hanging up$")

    def measure(self, figures):
        """The call's figures; returns what the assertions need."""
        plan, stream = self.plan, self.stream
        name = f"call {plan.handset}"
        sent_at = {index: moment for moment, (_, index) in self.endpoint.sent}
        heard, stray = heard_packets(read_wav(self.recording), stream)
        heard_indices = [index for _, index in heard]
        unheard = sorted(set(sent_at) - set(heard_indices))
        learning = [index for index in unheard if index < LEARNED_FROM]
        gaps = [index for index in unheard if index >= LEARNED_FROM]
        disordered = sum(later <= earlier for earlier, later in zip(heard_indices, heard_indices[1:]))
        delays = [(sent_at[index], self.recording_started + frame * 0.01 - sent_at[index])
                  for frame, index in heard if index in sent_at]
        first_sent, last_sent = min(sent_at.values()), max(sent_at.values())
        start_delay = statistics.median(d for moment, d in delays if moment < first_sent + EDGE_S)
        end_delay = statistics.median(d for moment, d in delays if moment > last_sent - EDGE_S)
        places, moments = zip(*((place, moment) for moment, (place, _) in self.endpoint.sent))
        measured_ppm = (PACKET_S / statistics.linear_regression(places, moments).slope - 1) * 1e6

        failed, numbers, speech = returned_stream(self.endpoint, self.base_key, plan.suite)
        back_missing, back_disordered = sequence_faults(numbers)
        figures.update({
            f"{name} suite": plan.suite,
            f"{name} peer clock ppm, set/measured": f"{plan.drift_ppm:+d}/{measured_ppm:+.0f}",
            f"{name} packets sent": len(sent_at),
            f"{name} lost": len(stream.lost),
            f"{name} reordered": stream.reordered,
            f"{name} sequence numbers": f"{stream.first_seq}-{(stream.first_seq + stream.count - 1) & 0xFFFF}",
            f"{name} packets heard": len(heard),
            f"{name} late while the buffer learned its depth": len(learning),
            f"{name} gaps beyond the lost": len(gaps),
            f"{name} heard out of order": disordered,
            f"{name} halves heard apart or altered": stray,
            f"{name} delay ms at start/end/max": f"{start_delay * 1000:.0f}/{end_delay * 1000:.0f}/"
                                                 f"{max(d for _, d in delays) * 1000:.0f}",
            f"{name} packets back": len(numbers),
            f"{name} packets back failing libsrtp2": failed,
            f"{name} packets back missing/out of order": f"{back_missing}/{back_disordered}",
        })
        if gaps:
            figures[f"{name} first gaps"] = [(stream.first_seq + index) & 0xFFFF for index in gaps[:10]]
        return {"gaps": gaps, "learning": learning, "disordered": disordered, "stray": stray, "max delay": max(d for _, d in delays),
                "back failed": failed, "back missing": back_missing, "back disordered": back_disordered,
                "back packets": len(numbers), "handset heard": has_tone(speech[8000:], plan.handset_tone)}

    def close(self):
        self.endpoint.close()


def test_four_srtp_calls_cross_the_wrap_through_loss_reordering_and_drift(processes, tmp_path, figures,
                                                                           request):
    seconds = request.config.getoption("--srtp-seconds")
    base, contacts = start_base(processes, tmp_path)
    calls = [Call(processes, tmp_path, plan, seconds) for plan in CALLS]
    try:
        for call in calls:
            call.dial(base, contacts[call.plan.identity])
        for call in calls:
            call.listen(base)
        start = time.monotonic() + 0.2
        for at, call in enumerate(calls):
            call.start_stream(start + at * 0.005)
        for call in calls:
            call.endpoint.wait_until_sent(seconds + 30)
        time.sleep(SETTLE_S)
        for call in calls:
            call.hang_up(base)
        for call in calls:
            passed(call.sipp, timeout=60)
    finally:
        for call in calls:
            call.close()
    wait_for(lambda: all(call.recording.exists() for call in calls), "the recordings to be written")

    results = {call.plan.handset: call.measure(figures) for call in calls}
    figures["delay bound ms"] = round(DELAY_BOUND_S * 1000)
    for handset, result in results.items():
        assert not result["gaps"], f"call {handset}: packets sent but never heard"
        assert len(result["learning"]) <= TEACHING_SWAP[1] - TEACHING_SWAP[0], f"call {handset}: no depth learned"
        assert result["disordered"] == 0 and result["stray"] == 0, f"call {handset}: heard out of order"
        assert result["max delay"] <= DELAY_BOUND_S, f"call {handset}: the delay grew beyond its bound"
        assert result["back failed"] == 0, f"call {handset}: voxpipe's SRTP failed libsrtp2"
        assert result["back missing"] == 0 and result["back disordered"] == 0, f"call {handset}: voxpipe's sequence"
        assert result["back packets"] >= 0.95 * seconds / PACKET_S, f"call {handset}: voxpipe sent too little"
        assert result["handset heard"], f"call {handset}: the peer does not hear the handset"
    assert base.callhub.running and base.voxpipe.running
