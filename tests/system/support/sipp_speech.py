"""Speech for the calls between SIPp and the base: SIPp only signals, and its SDP names the port of an RTP peer
of the test (PEER_PORT in a scenario stands for it). Handset 1 and the peer each play a tone into the call;
each must hear the other's, in PCMU."""

import re

import pytest

from .audio import has_tone, read_wav, sine, write_wav
from .rtp_peer import RtpPeer
from .waiting import wait_for

PEER_PORT = "PEER-RTP-PORT"
HANDSET_TONE, PEER_TONE = 700, 1100
SPEECH_SECONDS = 3


def base_media_port(trace):
    """voxpipe's RTP port: the first m= line with a port in the first SDP of the base (whose o= line names
    root) that SIPp's trace holds; None before there is one."""
    for message in trace.split("-" * 40):
        if "o=root " in message:
            found = re.search(r"^m=audio ([1-9][0-9]*) ", message, re.M)
            if found:
                return int(found.group(1))
    return None


class Speech:
    def __init__(self, folder):
        self.folder = folder
        self.peer = RtpPeer()

    def scenario(self, text):
        return text.replace(PEER_PORT, str(self.peer.port))

    def start(self, base, trace_name):
        """Once the base's SDP is in SIPp's trace `trace_name`, both ends play their tones and keep what they
        hear, handset 1 until its call ends."""
        port = wait_for(lambda: base_media_port(base.messages(trace_name)), "the base's SDP")
        tone = self.folder / "handset-tone.wav"
        write_wav(tone, sine(HANDSET_TONE, SPEECH_SECONDS))
        base.console(f"record 1 {self.folder / 'heard.wav'}", "^handset 1: recording")
        base.console(f"say 1 {tone}", "^handset 1: saying")
        self.peer.send_stream(("127.0.0.1", port), sine(PEER_TONE, SPEECH_SECONDS))

    def check(self):
        """Once the call has ended."""
        recording = self.folder / "heard.wav"
        wait_for(recording.exists, "heard.wav to be written")
        assert has_tone(read_wav(recording), PEER_TONE, others=(HANDSET_TONE,)), "handset 1 does not hear the peer"
        assert has_tone(self.peer.audio(), HANDSET_TONE, others=(PEER_TONE,)), "the peer does not hear handset 1"

    def close(self):
        self.peer.close()


@pytest.fixture
def speech(tmp_path):
    peer = Speech(tmp_path)
    yield peer
    peer.close()
