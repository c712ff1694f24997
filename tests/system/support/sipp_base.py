"""A whole base station (callhub, voxpipe and simboard with handset 1 paired) whose identity 101 registers
with SIPp, and SIPp as the far end of its calls. Callers reach the base at the Contact it registered;
once the registrar is done, SIPp's server on its port is the callee of the base's calls."""

from .audio import has_tone, read_wav, sine, write_wav
from .base_station import RFPI, BaseStation, OnBaseStation, settings_xml
from .registrar import REGISTRAR_PORT, identity_settings
from .sip_peer import wait_for_udp_port
from .sipp_calls import (BASE_PORT, CALLER_PORT, REGISTRAR, call_from_sipp, contact_registered,
                         start_sipp_registrar)
from .waiting import wait_for

IPUI = "027A4D1001"
HANDSET_TONE, PEER_TONE = 700, 1300
HEARD_FRAMES, SETTLED_FRAMES = 150, 50  # 1.5 s from handset 1's voice slot, the first half second left out


def identity(**settings):
    """Identity 101 of handset 1, registering with SIPp on the registrar's port, with more settings of its own."""
    return {"user_active": "true", "user_name": "101", "user_host": "127.0.0.1", "user_pass": "unused",
            "user_expiry": 3600, "user_ipui": IPUI, **settings}


def settings_file(user, extra):
    return settings_xml(f"<sip_port>{BASE_PORT}</sip_port>", identity_settings({1: user}), extra)


class SippBase(OnBaseStation):
    """Starts SIPp's registrar, then the base; returns once the identity is registered and the base knows
    handset 1."""

    def __init__(self, processes, folder, user=None, extra="", files=None, registrar=REGISTRAR):
        """extra: further settings as XML elements; files: more files of the persistent folder; registrar: the
        scenario of SIPp's registrar."""
        self.processes, self.folder = processes, folder
        self.registrar = start_sipp_registrar(processes, folder, registrar, timeout="40s")
        self.base = BaseStation(processes, folder, {"settings.xml": settings_file(user or identity(), extra),
                                                    "rfpi.txt": RFPI, **(files or {})})
        self.console("pair 1", "^handset 1: registered")
        self.contact = wait_for(lambda: contact_registered(folder), "the identity to register with SIPp")
        self.base.knows_handset(1, IPUI)

    def caller(self, name, scenario, *options, port=CALLER_PORT, address="127.0.0.1", contact=None):
        """SIPp's client, started for one call to the base at the registered Contact or at `contact`, with its
        messages kept for messages()."""
        return call_from_sipp(self.processes, self.folder, name, scenario, contact or self.contact, "-trace_msg",
                              "-message_file", self.folder / f"{name}-messages.txt", *options, port=port,
                              timeout="30s", address=address)

    def callee(self, name, scenario, calls=1):
        """SIPp's server on the registrar's port, once the registrar is done, for `calls` calls of the base."""
        passed(self.registrar)
        path = self.folder / f"{name}.xml"
        path.write_text(scenario)
        callee = self.processes.start(
            "sipp", "-sf", path, "-i", "127.0.0.1", "-p", REGISTRAR_PORT, "-m", calls, "-nostdin", "-timeout", "30s",
            "-trace_msg", "-message_file", self.folder / f"{name}-messages.txt", cwd=self.folder)
        wait_for_udp_port(REGISTRAR_PORT)
        return callee

    def messages(self, name):
        """What SIPp's client sent and received, as its trace wrote it."""
        return (self.folder / f"{name}-messages.txt").read_text(errors="replace")


def assert_talking_with(base, folder, peer, base_rtp):
    """Handset 1, on voice slot 0, and the RtpPeer that SIPp's SDP named hear each other; `base_rtp` is the
    port of the base's SDP for the call."""
    said = folder / "handset-tone.wav"
    write_wav(said, sine(HANDSET_TONE, 10))
    base.console(f"say 1 {said}", "^handset 1: saying")
    peer.forget()
    assert has_tone(peer.audio(peer.wait_for_packets(100)[-50:]), HANDSET_TONE), "the peer hears no speech"
    peer.send_stream(("127.0.0.1", base_rtp), sine(PEER_TONE, 3))
    heard = folder / "slot0.wav"
    base.console(f"slot-record 0 {heard} {HEARD_FRAMES}", "^slot 0: recording")
    base.shows(f"^slot 0: recorded {heard}")
    assert has_tone(read_wav(heard)[SETTLED_FRAMES * 80:], PEER_TONE), "the handset hears no speech"


def passed(sipp, timeout=40):
    """Waits for a SIPp to end and fails with its output unless its call passed."""
    status = sipp.wait(timeout)
    assert status == 0, f"SIPp ended with {status}:\n{sipp.output[-4000:]}"
