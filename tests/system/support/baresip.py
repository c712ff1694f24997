"""baresip as a second, independent telephone: headless, with a configuration folder of its own, driven
through its ctrl_tcp interface (JSON in netstrings) and its cons console (key presses over UDP). It plays a
WAV file into each call (aufile) and keeps what each call sends and hears (sndfile)."""

import json
import socket
import threading
import wave
from pathlib import Path

from .media_tools import Capture
from .waiting import wait_for

MODULES = "/usr/lib/baresip/modules"
CODECS = {"pcmu": "PCMU", "pcma": "PCMA", "g722": "G722/16000/1", "gsm": "GSM", "g726": "G726-32", "l16": "L16/8000/1"}

# Each baresip of a test has a slot, 0 for the first: its ports are these plus the slot, or the slot's RTP range.
CONTROL_PORT, CONSOLE_PORT = 4440, 5550
RTP_PORT, RTP_PORTS_PER_SLOT = 31000, 200

CONFIG = """poll_method epoll
sip_listen 127.0.0.1:{sip_port}
net_interface 127.0.0.1
audio_player aubridge,{name}
audio_alert aubridge,{name}
audio_source aufile,{source}
ausrc_srate 8000
auplay_srate 8000
ausrc_channels 1
auplay_channels 1
rtp_ports {rtp_first}-{rtp_last}
module_path {modules}
module g711.so
module g722.so
module gsm.so
module g726.so
module l16.so
module aufile.so
module aubridge.so
{record}{instance}module srtp.so
module cons.so
module_app account.so
module_app menu.so
module_app ctrl_tcp.so
ctrl_tcp_listen 127.0.0.1:{control_port}
cons_listen 127.0.0.1:{console_port}
snd_path recordings
"""


class Baresip:
    """One baresip with one account, registered with the registrar at `registrar` (host:port).

    codec: a key of CODECS, the only codec the account offers and accepts. media: None for RTP, "srtp" for
    SRTP where the peer offers it (RTP/AVP with crypto lines), "srtp-mand" for RTP/SAVP only. gruu: register
    with an instance URN and reg-id (RFC 5626), which asks the registrar for a GRUU (RFC 5627) that baresip
    then gives as its Contact."""

    def __init__(self, processes, folder, user, password, registrar, source, sip_port=5080, codec="pcmu",
                 media=None, record=True, slot=0, gruu=False):
        self.folder = Path(folder) / f"baresip-{user}"
        self.recordings = self.folder / "recordings"
        self.recordings.mkdir(parents=True)
        self.user = user
        control_port, self._console_port = CONTROL_PORT + slot, CONSOLE_PORT + slot
        rtp_first = RTP_PORT + RTP_PORTS_PER_SLOT * slot
        rtp_last = rtp_first + RTP_PORTS_PER_SLOT - 1
        self.rtp_ports = f"{rtp_first}-{rtp_last}"
        (self.folder / "config").write_text(CONFIG.format(
            sip_port=sip_port, name=f"nowhere{slot}", source=source, rtp_first=rtp_first, rtp_last=rtp_last,
            modules=MODULES, control_port=control_port, console_port=self._console_port,
            record="module sndfile.so\n" if record else "", instance="module_tmp uuid.so\n" if gruu else ""))
        parameters = [f"auth_pass={password}", "regint=300", "answermode=manual",
                      f"audio_codecs={CODECS[codec]}"]
        if media:
            parameters.append(f"mediaenc={media}")
        if gruu:
            parameters += ["sipnat=outbound", f'outbound="sip:{registrar}"']  # outbound needs its proxy
        (self.folder / "accounts").write_text(f"<sip:{user}@{registrar}>;" + ";".join(parameters) + "\n")
        (self.folder / "contacts").write_text("")
        # In its own folder, so that the recordings' names stay short: baresip cuts longer ones.
        self.process = processes.start("baresip", "-f", self.folder, cwd=self.folder)
        self._messages = []
        self._lock = threading.Lock()
        self._seen = 0
        self._token = 0
        self._control = wait_for(lambda: _connect(control_port), f"baresip to listen on {control_port}")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        while chunk := _receive(self._control):
            buffer += chunk
            while b":" in buffer:
                length, rest = buffer.split(b":", 1)
                if len(rest) < int(length) + 1:
                    break
                with self._lock:
                    self._messages.append(json.loads(rest[:int(length)]))
                buffer = rest[int(length) + 1:]

    def command(self, name, parameters=""):
        """Runs a menu command and returns its answer's text; a refused command fails the test."""
        self._token += 1
        token = str(self._token)
        message = json.dumps({"command": name, "params": parameters, "token": token}).encode()
        self._control.sendall(b"%d:%s," % (len(message), message))
        answer = wait_for(lambda: next((m for m in list(self._messages) if m.get("token") == token), None),
                          f"baresip to answer {name}")
        assert answer["ok"], f"baresip refused {name} {parameters}: {answer['data']}"
        return answer["data"]

    def event(self, kind, where=lambda event: True, timeout=20):
        """Waits for an event of that type (REGISTER_OK, CALL_INCOMING, CALL_ESTABLISHED, CALL_CLOSED,
        CALL_DTMF_START, ...) after the previous one waited for, and returns it."""
        def found():
            with self._lock:
                for index in range(self._seen, len(self._messages)):
                    event = self._messages[index]
                    if event.get("event") and event.get("type") == kind and where(event):
                        self._seen = index + 1
                        return event
            return None
        return wait_for(found, f"baresip {self.user} to report {kind}", timeout)

    def events(self, kind):
        with self._lock:
            return [m for m in self._messages if m.get("event") and m.get("type") == kind]

    def press(self, keys):
        """Key presses on baresip's console: digits during a call are sent as RFC 4733 events."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as console:
            console.sendto(keys.encode(), ("127.0.0.1", self._console_port))

    def recorded(self, direction):
        """The recordings of the calls so far, "dec" what baresip heard and "enc" what it sent, in the order
        that they started."""
        files = sorted(self.recordings.glob(f"*-{direction}.wav"))
        return [_samples(path) for path in files]


def _connect(port):
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=1)
    except OSError:
        return None


def _receive(connection):
    connection.settimeout(None)
    try:
        return connection.recv(65536)
    except OSError:
        return b""


def _samples(path):
    """16-bit mono samples at 8 kHz. A wideband call is recorded at 16 kHz: every other sample of it keeps
    the tones that the tests look for, far below 4 kHz."""
    with wave.open(str(path), "rb") as file:
        data = file.readframes(file.getnframes())
        step = file.getframerate() // 8000
    return memoryview(data).cast("h").tolist()[::step] if data else []


class RtpCapture(Capture):
    """dumpcap on loopback, keeping the datagrams sent to one baresip's RTP ports."""

    def __init__(self, processes, folder, peer):
        self.file = folder / f"rtp-to-{peer.user}.pcapng"
        first, last = peer.rtp_ports.split("-")
        self.process = processes.start("dumpcap", "-i", "lo", "-f", f"udp dst portrange {first}-{last}",
                                       "-w", self.file)
        self.process.expect("Capturing on")
