"""Thousands of calls in mixed flows, with a share of the SIP packets lost: incoming calls that the handset
answers and the caller ends, that the handset ends, that the caller cancels while they ring, that no handset
takes, and calls that a handset dials out. Afterwards all eight call records take a call at once, and the
descriptors and memory of both programs are where they were after the first 500 calls."""

import re
import time

from support.base_station import RFPI, settings_xml, state_folder, wait_until_known
from support.board import Board, start_voxpipe
from support.handset_driver import HandsetDriver
from support.media_link import VOXPIPE_PORT
from support.registrar import identity_settings
from support.sip_peer import wait_for_udp_port
from support.sipp_calls import registrar_scenario
from support.sipp_scenarios import reply
from support.usage import usage
from support.waiting import wait_for

BASE_PORT = 5070
SERVER_PORT = 5060
CALL_RECORDS = 8
CALL_RATE = 50  # per caller; each has one call at a time, since its handset takes one
WARM_UP_CALLS = 500
MEMORY_SLACK_KB = 256  # pages that the allocator may still touch for the first time
HOLD_SECONDS = 3
SETTLE_SECONDS = 40  # beyond the 32 s that a transaction whose answers were lost may take to end
T1_MS = 500  # SIPp repeats its requests as RFC 3261 asks of a UA over UDP
RECEIVE_SECONDS = 15  # a caller that waits longer gives up on its call, ending it as a UA would

ANSWERED, HUNG_UP, CANCELLED, REFUSED, DIALLING, SPARE = 1, 2, 3, 4, 5, 8
PAIRED = (ANSWERED, HUNG_UP, CANCELLED, DIALLING)
# A cancelled call waits for the handset's ringing, a second or so: fewer of those keep the run in minutes.
FLOW_SHARES = {"caller ends": 0.35, "handset ends": 0.35, "refused": 0.15, "handset dials": 0.10, "cancelled": 0.05}


def ipui(handset):
    return f"027A4D10{handset:02X}"


def identities():
    values = {}
    for index in (ANSWERED, HUNG_UP, CANCELLED, REFUSED, DIALLING, SPARE):
        values[index] = {"user_active": "true", "user_name": f"10{index}", "user_host": "127.0.0.1",
                         "user_pass": "unused", "user_expiry": 86400}
        if index in PAIRED:
            values[index]["user_ipui"] = ipui(index)
    # The spare identity has no handset: its calls wait for their forwarding time, holding a record each.
    values[SPARE] |= {"user_forward_mode": 3, "user_forward_number": "200", "user_forward_timeout": 30}
    return values


def settings():
    return settings_xml(f"<sip_port>{BASE_PORT}</sip_port>", identity_settings(identities()))


def scenario(name, body):
    return f'<?xml version="1.0" encoding="ISO-8859-1" ?>\n<scenario name="{name}">\n{body}\n</scenario>\n'


def request(method, cseq, branch, extra="", to="[last_To:]"):
    return f"""
    <![CDATA[
{method} [contact] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch={branch}
From: "Bob" <sip:bob@[local_ip]:[local_port]>;tag=b[pid]-[call_number]
{to}
Call-ID: [call_id]
CSeq: {cseq} {method}
Max-Forwards: 70
{extra}Content-Length: [len]

    ]]>"""


INVITE_BRANCH = "z9hG4bK-[call_number]-inv"
SDP = """Contact: <sip:bob@[local_ip]:[local_port]>
Content-Type: application/sdp
"""
OFFER = """v=0
o=- 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio 6000 RTP/AVP 0 8"""


def invite(identity):
    text = request("INVITE", 1, INVITE_BRANCH, SDP, to=f"To: <sip:10{identity}@127.0.0.1>")
    return text.replace("\n\n    ]]>", f"\n\n{OFFER}\n    ]]>")


ACK = request("ACK", 1, INVITE_BRANCH)


def caller(identity, flow):
    """The flows of SIPp's callers, each against one identity."""
    # SIPp's simulated loss of a message that it never repeats (an ACK, an answer) would stall its call for
    # good: those are always sent.
    ack = f'<send lost="0">{ACK}</send>'
    to = f"To: <sip:10{identity}@127.0.0.1>"
    cancel = f'<send retrans="{T1_MS}">{request("CANCEL", 1, INVITE_BRANCH, to=to)}</send>'
    start = f'<send retrans="{T1_MS}">{invite(identity)}</send>\n<recv response="100" optional="true"/>\n'
    answered = f'<recv response="180" optional="true"/>\n<recv response="200"/>\n{ack}\n'
    bodies = {
        "caller ends": f'{answered}<pause milliseconds="100"/>\n'
        f'<send retrans="{T1_MS}">{request("BYE", 2, "z9hG4bK-[call_number]-bye")}</send>\n<recv response="200"/>',
        "handset ends": f'{answered}<recv request="BYE"/>\n{reply(200, "OK", never_lost=True)}',
        "cancelled": f'<recv response="180"/>\n<pause milliseconds="100"/>\n{cancel}\n'
        f'<recv response="200" optional="true"/>\n<recv response="487"/>\n{ack}',
        "refused": f'<recv response="410"/>\n{ack}',
        "held": f'<pause milliseconds="{HOLD_SECONDS * 1000}"/>\n{cancel}\n'
        f'<recv response="200"/>\n<recv response="487"/>\n{ack}',
        "turned away": f'<recv response="503"/>\n{ack}',
    }
    if flow == "held":
        start = start.replace(' optional="true"', "")  # no loss here: the 100 shows that the record is taken
    return scenario(flow, start + bodies[flow])


ANSWER_OUTGOING = scenario("called", f"""<recv request="INVITE"/>
<send>
    <![CDATA[
SIP/2.0 180 Ringing
[last_Via:]
[last_From:]
[last_To:];tag=c[pid]-[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
</send>
<send retrans="{T1_MS}">
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=c[pid]-[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:200@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

{OFFER}
    ]]>
</send>
<recv request="ACK"/>
<recv request="BYE"/>
{reply(200, "OK", never_lost=True)}""")

STATISTICS = re.compile(r"SuccessfulCall\(C\);.*?FailedCall\(C\);")


class Station:
    """simboard, voxpipe and callhub, with the identities registered at a one-time SIPp registrar."""

    def __init__(self, processes, folder):
        self.processes, self.folder = processes, folder
        state = state_folder(folder, {"rfpi.txt": RFPI, "settings.xml": settings()})
        registrations = len(identities())
        registrar = self.sipp("registrar", registrar_scenario(), "-p", SERVER_PORT, "-m",
                              registrations)
        wait_for_udp_port(SERVER_PORT)
        self.board = Board(processes, folder)
        self.voxpipe = start_voxpipe(processes, folder, board=self.board)
        self.callhub = processes.start("callhub", "--log", "8", "--media-port", VOXPIPE_PORT, cwd=state)
        assert registrar.wait() == 0, registrar.output
        contacts = re.findall(r"CONTACT (sip:10(\d)@\S+)", (folder / "registrar-log.txt").read_text())
        self.contacts = {int(index): contact for contact, index in contacts}
        for handset in PAIRED:
            self.board.run(f"pair {handset}", f"^handset {handset}: registered")
        for handset in PAIRED:
            wait_until_known(self.callhub, handset, ipui(handset))

    def sipp(self, name, text, *arguments, log=True):
        path = self.folder / f"{name.replace(' ', '-')}.xml"
        path.write_text(text)
        options = ["-trace_logs", "-log_file", self.folder / f"{name.replace(' ', '-')}-log.txt"] if log else []
        return self.processes.start("sipp", "-sf", path, "-i", "127.0.0.1", "-nostdin", *options,
                                    *map(str, arguments), cwd=self.folder)

    def call(self, identity, flow, port, count, *options):
        return self.sipp(flow, caller(identity, flow), f"127.0.0.1:{BASE_PORT}", "-p", port, "-m", count,
                         "-key", "contact", self.contacts[identity], "-timeout", "3600s", "-trace_stat", "-stf",
                         self.folder / f"{flow.replace(' ', '-')}-{port}.csv", "-fd", "1", "-recv_timeout",
                         RECEIVE_SECONDS * 1000, *options, log=False)

    def usage(self):
        return {"callhub": usage(self.callhub), "voxpipe": usage(self.voxpipe)}


def outcome(folder, flow, port):
    """SIPp's successful and failed calls of one run, from its statistics file."""
    rows = (folder / f"{flow.replace(' ', '-')}-{port}.csv").read_text().splitlines()
    names, last = rows[0].split(";"), rows[-1].split(";")
    return int(last[names.index("SuccessfulCall(C)")]), int(last[names.index("FailedCall(C)")])


def run_calls(station, count, loss, phase):
    """count calls shared by the five flows; returns {flow: (successful, failed)}."""
    share = {flow: max(1, round(count * weight)) for flow, weight in FLOW_SHARES.items()}
    flows = {"caller ends": ANSWERED, "handset ends": HUNG_UP, "cancelled": CANCELLED, "refused": REFUSED}
    lost = ["-lost", loss] if loss else []
    server = station.sipp(f"called-{phase}", ANSWER_OUTGOING, "-p", SERVER_PORT, "-timeout",
                          "3600s", *lost, "-trace_stat", "-stf", station.folder / f"called-{phase}.csv", "-fd", "1",
                          log=False)
    wait_for_udp_port(SERVER_PORT)
    rules = {ANSWERED: "answer", HUNG_UP: "answer and hang up", CANCELLED: "let ring",
             DIALLING: ("dial", "200", share["handset dials"])}
    with HandsetDriver(station.board.process, rules) as driver:
        callers = {flow: (station.call(identity, flow, 5080 + identity, share[flow], "-r", CALL_RATE, "-l", 1, *lost),
                          5080 + identity) for flow, identity in flows.items()}
        for flow, (sipp, _) in callers.items():
            sipp.wait(timeout=3600)
        wait_for(driver.dialling_done, "the handset's calls out", timeout=120)
    server.stop()
    results = {flow: outcome(station.folder, flow, port) for flow, (_, port) in callers.items()}
    connected = driver.events[DIALLING, "connected"]
    results["handset dials"] = (connected, share["handset dials"] - connected)
    results["stuck handsets"] = sum(count for (_, event), count in driver.events.items() if event == "stuck")
    return results


def all_records_take_a_call(station):
    """Eight calls to the spare identity hold a record each, and a ninth is turned away."""
    held = station.call(SPARE, "held", 5090, CALL_RECORDS, "-r", 100, "-l", CALL_RECORDS)
    time.sleep(HOLD_SECONDS / 2)  # the eight are in and wait for their CANCEL
    ninth = station.call(SPARE, "turned away", 5091, 1)
    return held.wait(timeout=30) == 0 and ninth.wait(timeout=30) == 0


def test_ten_thousand_calls_leave_the_base_as_they_found_it(processes, tmp_path, request, figures):
    calls, loss = request.config.getoption("--calls"), request.config.getoption("--loss")
    station = Station(processes, tmp_path)
    first = run_calls(station, min(WARM_UP_CALLS, calls), loss, "first")
    after_first = station.usage()
    rest = run_calls(station, max(0, calls - WARM_UP_CALLS), loss, "rest") if calls > WARM_UP_CALLS else {}
    at_end = station.usage()
    figures.update({"loss percent": loss, "first calls": first, "other calls": rest,
                    "after the first": after_first, "at the end": at_end})

    total_failed = sum(result[1] for result in (*first.values(), *rest.values()) if isinstance(result, tuple))
    figures["failed calls"] = total_failed
    for program in ("callhub", "voxpipe"):
        # Fewer is no fault: a look-up or a download may have held one more at the first count.
        assert at_end[program]["fds"] <= after_first[program]["fds"], figures
        assert at_end[program]["RssAnon"] - after_first[program]["RssAnon"] <= MEMORY_SLACK_KB, figures
    # The base repeats a refusal (410, 487, 486) until its ACK, and a repeated INVITE gets it again, so only a
    # caller whose every copy was lost gives up. Twice the loss share bounds what the lost messages may cost.
    assert total_failed <= calls * 2 * max(loss, 1) / 100, figures

    time.sleep(SETTLE_SECONDS)
    assert all_records_take_a_call(station), "a call record or a media channel was not freed"
    assert station.callhub.running and station.voxpipe.running
