"""The simulated board and voxpipe on it, started side by side for a test."""

from pathlib import Path

from .media_link import CMD_LOG_LEVEL, TLV_LEVEL, VOXPIPE_PORT, MediaLink, short


class Board:
    """simboard, driven through its console."""

    def __init__(self, processes, folder):
        self.folder = folder
        self.process = processes.start("simboard", "--dir", folder, "--trace", "/dev/stdout")
        self.process.expect("^simboard ready$")

    @property
    def radio(self):
        return self.folder / "radio"

    def run(self, line, answer):
        """Sends a console line and returns the match of the answer that it must print."""
        self.process.send(line)
        return self.process.expect(answer)


def start_voxpipe(processes, folder, *options, board=None):
    arguments = ["--log", "9", "--port", VOXPIPE_PORT, "--tdm", folder / "kvt"]
    if board:
        arguments += ["--tunnel", board.radio]
    return processes.start("voxpipe", *arguments, *options)


def connect(voxpipe, **where):
    """A media link with a session started, voxpipe's log threshold at 9."""
    link = MediaLink(**where)
    link.start_session()
    link.send(CMD_LOG_LEVEL, short(TLV_LEVEL, 9))
    return link


def wake_ups(process):
    """How often the program has been woken so far: its voluntary and forced context switches."""
    status = Path(f"/proc/{process.child.pid}/status").read_text()
    fields = dict(line.split(":\t") for line in status.splitlines() if ":\t" in line)
    return int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
