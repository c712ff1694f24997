"""A base station whose handset 1 belongs to identity 1, driven through the handsets' menu, feed and idle
screen commands of simboard; and an HTTP server (nginx) that serves news feeds as text/xml."""

from .base_station import BaseStation, handset_learned
from .media_link import VOXPIPE_PORT
from .provisioning_servers import settings_file, start_nginx

HANDSET_1_IPUI = "027A4D1001"  # simboard's first handset
FEED_PORT = 8081

ANSWER = r"(?: ([0-9A-F]+))?$"


def identity_settings(**values):
    """A settings file in which identity 1 is active and bound to handset 1; values are for identity 1."""
    elements = {"user_active": "true", "user_ipui": HANDSET_1_IPUI, **values}
    return settings_file(**{name: (value, ' idx="1"') for name, value in elements.items()})


class Handsets:
    """Handset 1 of a base station, paired and bound to identity 1."""

    def __init__(self, processes, folder, settings, files=None):
        self.processes = processes
        self.base = BaseStation(processes, folder, {"settings.xml": settings, **(files or {})})
        self.base.console("pair 1", "^handset 1: registered")
        self.wait_for_identity()

    def _answer(self, line, pattern):
        match = self.base.console(line, pattern + ANSWER)
        return bytes.fromhex(match.group(match.re.groups) or "")

    def read(self, item, parameters=b""):
        """What handset 1 receives in answer to a menu read: the value bytes after the item code."""
        command = f"menu-read 1 {item}" + (f" {parameters.hex()}" if parameters else "")
        return self._answer(command, f"^handset 1: menu-read {item}")

    def write(self, item, value=b""):
        """The acknowledgement of a menu write: ("status", n) or ("ack", item)."""
        match = self.base.console(f"menu-write 1 {item} {value.hex() or '-'}",
                                  r"^handset 1: menu-write (status|ack) (\d+)$")
        return match.group(1), int(match.group(2))

    def rss(self, request):
        return self._answer(f"rss 1 {request.hex() or '-'}", "^handset 1: rss-list")

    def rss_request(self, request):
        """Asks without waiting: the answer to opening a feed comes when the feed has arrived."""
        self.base.board.process.send(f"rss 1 {request.hex()}")

    def next_rss(self):
        match = self.base.shows("^handset 1: rss-list" + ANSWER)
        return bytes.fromhex(match.group(1) or "")

    def rss_text(self, block, slot, item):
        return self._answer(f"rss-text 1 {block} {slot} {item}", "^handset 1: rss-text")

    def wait_for_identity(self):
        """Until callhub has heard handset 1's IPUI from the module, which binds it to identity 1."""
        self.base.logs(handset_learned(1, HANDSET_1_IPUI))

    def restart_callhub(self):
        """Ends callhub and starts it again on the same persistent folder."""
        self.base.callhub.stop()
        self.base.callhub = self.processes.start("callhub", "--log", "9", "--media-port",
                                                 VOXPIPE_PORT, cwd=self.base.state)
        self.wait_for_identity()


FEED_TYPES = """    types { text/xml xml; }
    charset utf-8;
    charset_types text/xml;"""


class FeedServer:
    """nginx serving the files put in `files`, .xml as "text/xml; charset=utf-8"."""

    def __init__(self, processes, folder, port=FEED_PORT):
        self.port = port
        self.files = folder / "files"
        self.process = start_nginx(processes, folder, port, FEED_TYPES)

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def requests(self):
        log = self.files.parent / "access.log"
        lines = log.read_text().splitlines() if log.exists() else []
        return [line.split('"')[1].split()[1] for line in lines]

    def put(self, name, content):
        (self.files / name).write_bytes(content.encode() if isinstance(content, str) else content)
