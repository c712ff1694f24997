"""A whole base station on the simulated board: simboard with its radio module, voxpipe on its voice slots
and radio line, and callhub in a persistent folder of its own."""

import re

from .board import Board, start_voxpipe
from .media_link import VOXPIPE_PORT
from .waiting import wait_for

MAC = "02:56:4B:12:34:56"
RFPI = "0123456789\n"  # past the factory: the provisioning server is ours


def settings_xml(*elements):
    """The settings file of a base past the factory, with further settings as XML elements. Its first
    provisioning pass starts the identities; a server that refuses at once ends that pass at once."""
    return ('<?xml version="1.0"?>\n<settings><phone-settings><pnp_delay>1</pnp_delay>'
            "<setting_server>http://127.0.0.1:9/</setting_server>" + "".join(elements) +
            "</phone-settings></settings>\n")


def state_folder(folder, files=None):
    """callhub's persistent folder, made in `folder`, with the base's MAC address and the files given (name ->
    text or bytes)."""
    state = folder / "nv"
    state.mkdir(exist_ok=True)
    for name, content in {"mac.txt": f"{MAC}\n", **(files or {})}.items():
        path = state / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content) if isinstance(content, bytes) else path.write_text(content)
    return state


def handset_learned(handset, ipui):
    """What callhub logs when the module names a handset's IPUI, which it does once the handset has booted."""
    return f"Rx 10E10747{handset:02X}{ipui}"


def wait_until_known(callhub, handset, ipui):
    """Waits until callhub has heard the module name the handset's IPUI."""
    wait_for(lambda: handset_learned(handset, ipui) in callhub.output, f"callhub to learn handset {handset}")


class BaseStation:
    def __init__(self, processes, folder, files=None, env=None):
        """`env`: more of callhub's environment, such as the interface that it is given."""
        self.state = state_folder(folder, files)
        self.board = Board(processes, folder)
        self.voxpipe = start_voxpipe(processes, folder, board=self.board)
        self.callhub = processes.start("callhub", "--log", "9", "--media-port", VOXPIPE_PORT, cwd=self.state,
                                       env=env)

    @property
    def handsets(self):
        return self.board

    def knows_handset(self, handset, ipui):
        wait_until_known(self.callhub, handset, ipui)

    def console(self, line, answer):
        """A line for the handset console, and the match of the answer that it must print."""
        return self.board.run(line, answer)

    def press(self, handset, keys):
        """Presses the keys on the handset during its call, one after the other."""
        for key in keys:
            self.console(f"key {handset} {key}", f"^handset {handset}: key {re.escape(key)}$")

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

    def press(self, handset, keys):
        self.base.press(handset, keys)

    def shows(self, pattern):
        return self.base.shows(pattern)

    def logs(self, pattern):
        return self.base.logs(pattern)
