"""Independent programs that check voxpipe's media: ffmpeg makes and sends audio, spandsp hears DTMF, and
dumpcap with tshark capture and decode what voxpipe sends."""

import signal
import struct
import subprocess

from .processes import find_program, run
from .waiting import wait_for


def dtmf_detect(path):
    """The digits that spandsp's DTMF receiver hears in a file of mu-law bytes."""
    return run("dtmf_detect", path).strip()


def ffmpeg_arguments(source, *output):
    return ["-hide_banner", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", source, *output]


def ffmpeg_pcm(source, folder):
    """The source encoded to PCMU and decoded again by ffmpeg, as 16-bit samples."""
    ulaw, raw = folder / "reference.ulaw", folder / "reference.raw"
    run("ffmpeg", *ffmpeg_arguments(source, "-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1", "-f", "mulaw", ulaw))
    run("ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "mulaw", "-ar", "8000", "-ac", "1",
        "-i", ulaw, "-f", "s16le", raw)
    data = raw.read_bytes()
    return list(struct.unpack(f"<{len(data) // 2}h", data))


def ffmpeg_rtp(processes, source, destination, local_port, seq, ssrc):
    """Starts ffmpeg sending the source in real time as PCMU RTP in 20 ms packets, from local_port (RTCP
    from the next one)."""
    host, port = destination
    url = f"rtp://{host}:{port}?localrtpport={local_port}&localrtcpport={local_port + 1}"
    return processes.start("ffmpeg", "-re", *ffmpeg_arguments(
        source, "-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1", "-f", "rtp", "-payload_type", "0",
        "-packetsize", "172", "-seq", seq, "-ssrc", ssrc, url))


class Capture:
    """dumpcap on loopback, or on the interface named, keeping the UDP datagrams (or the TCP segments) of one
    port."""

    def __init__(self, processes, folder, port, name="capture", interface="lo", protocol="udp"):
        self.file = folder / f"{name}.pcapng"
        self.process = processes.start("dumpcap", "-i", interface, "-f", f"{protocol} port {port}", "-w",
                                       self.file)
        self.process.expect("Capturing on")

    def stop(self, decode_as=None, last=None):
        """Ends the capture and waits until dumpcap has written its file. dumpcap drops what it has not yet
        written when it is stopped, so a capture that must hold a last packet waits until tshark finds that
        packet, by its display filter, in the file so far."""
        if last:
            def written():
                # The file may end in the middle of a packet: tshark then complains, but prints the others.
                found = subprocess.run([find_program("tshark"), "-n", "-r", self.file, "-d", decode_as, "-Y", last],
                                       capture_output=True, text=True, timeout=20)
                return found.stdout.strip()
            wait_for(written, f"dumpcap to write a packet of {last}")
        self.process.child.send_signal(signal.SIGINT)
        self.process.wait()
        return self.file


def tshark(capture, *arguments):
    return run("tshark", "-n", "-r", capture, *arguments)


def tshark_fields(capture, decode_as, display_filter, *fields):
    """One list of values for each packet that matches the filter; fields that repeat are joined by commas."""
    output = tshark(capture, "-d", decode_as, "-Y", display_filter, "-T", "fields",
                    *(argument for field in fields for argument in ("-e", field)))
    return [line.split("\t") for line in output.splitlines() if line]
