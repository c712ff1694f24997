"""A whole base station on the simulated board: simboard with its radio module, voxpipe on its voice slots
and radio line, and callhub in a persistent folder of its own."""

from .board import Board, start_voxpipe
from .media_link import VOXPIPE_PORT
from .waiting import wait_for

MAC = "02:56:4B:12:34:56\n"


class BaseStation:
    def __init__(self, processes, folder, files=None, env=None):
        """`env`: more of callhub's environment, such as the interface that it is given."""
        self.state = folder / "nv"
        self.state.mkdir()
        (self.state / "mac.txt").write_text(MAC)
        for name, content in (files or {}).items():
            path = self.state / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content) if isinstance(content, bytes) else path.write_text(content)
        self.board = Board(processes, folder)
        self.voxpipe = start_voxpipe(processes, folder, board=self.board)
        self.callhub = processes.start("callhub", "--log", "9", "--media-port", VOXPIPE_PORT, cwd=self.state,
                                       env=env)

    @property
    def handsets(self):
        return self.board

    def knows_handset(self, handset, ipui):
        """Waits until callhub has heard the module name the handset's IPUI, which it does once it has booted."""
        wait_for(lambda: f"Rx 10E10747{handset:02X}{ipui}" in self.callhub.output, f"callhub to learn handset {handset}")

    def console(self, line, answer):
        """A line for the handset console, and the match of the answer that it must print."""
        return self.board.run(line, answer)

    def shows(self, pattern):
        """Waits for the handsets or the module to print a line."""
        return self.board.process.expect(pattern)

    def logs(self, pattern):
        """Waits for callhub to log a line."""
        return self.callhub.expect(pattern)


class OnBaseStation:
    """For a test's own kind of base that keeps its BaseStation in `base`: the console and what the programs
    print, passed on."""

    def console(self, line, answer):
        return self.base.console(line, answer)

    def shows(self, pattern):
        return self.base.shows(pattern)

    def logs(self, pattern):
        return self.base.logs(pattern)
