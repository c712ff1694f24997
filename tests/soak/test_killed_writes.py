"""callhub killed at random moments while it saves settings, edits contacts and updates its firmware, and a
state folder that is full: every file in the folder is afterwards its old self or its new self, and the base
starts again."""

import ctypes
import os
import random
import signal
import time

from support.media_link import NO_VOXPIPE_PORT
from support.network import libc
from support.provisioning_servers import HttpServer, firmware_record
from support.web_base import HTTP_PORT, WebBase

SEED = 7  # the kill moments repeat from run to run
KILL_WITHIN_S = 0.05  # a save or an edit takes a few milliseconds: the kill falls before, inside or after it
FIRMWARE_KILL_WITHIN_S = 0.3
SMALL_DISK = "size=256k"
CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
FIRMWARE_PORT = 8090
RESTART_STATUS = 75
TEMPORARY_SUFFIX = ".part"
RESULT_PAGE = "<html>result={ssi var result}</html>"


def firmware(round_number):
    return (b"VELK" + firmware_record("version", f"9.1.{round_number}")
            + firmware_record("html/new.htm", f"<p>build {round_number}</p>" * 50))


def snapshot(folder):
    """Every file under the folder, by its path, with its bytes."""
    files = {}
    for path in folder.rglob("*"):
        if path.is_file():
            files[str(path.relative_to(folder))] = path.read_bytes()
    return files


def is_draft(name):
    """A file is written whole beside itself and then renamed over the old one; a kill may leave the draft."""
    return name.endswith(TEMPORARY_SUFFIX)


def torn_files(before, killed, after, removed_first=()):
    """Files that are neither what they were before the change nor what the change makes of them, nor
    absent where the change removes them before it begins."""
    return sorted(name for name in set(before) | set(killed) | set(after)
                  if not is_draft(name) and killed.get(name) not in (before.get(name), after.get(name))
                  and not (name in removed_first and name not in killed))


class Station:
    def __init__(self, processes, folder):
        self.web = WebBase(processes, folder, user_pass=("sip-secret", ' idx="1"'))
        (self.web.web / "result.htm").write_text(RESULT_PAGE)
        self.http = HttpServer(processes, folder / "http", port=FIRMWARE_PORT)

    def start(self):
        self.web.start(log_level=3)
        return self

    def restart(self):
        self.web.callhub = self.web.processes.start("callhub", "--log", 3, "--media-port", NO_VOXPIPE_PORT,
                                                    "--http-dir", f"{self.web.web}/", cwd=self.web.state)
        self.web.callhub.wait_for_port(HTTP_PORT, "tcp")

    def change(self, kind, round_number):
        """Sends the change without waiting for its answer; returns a function that waits for it."""
        session = self.web.login()
        if kind == "settings":
            body = f"save=1&sip_port={5100 + round_number}&user_display1=Desk+{round_number}"
        elif kind == "contact":
            name = f"Contact{round_number % 7}"
            body = f"adrbook=Save&handset=1&name={name}&home={round_number}&office=2{round_number}"
        else:
            self.http.put(f"z7-{round_number}.bin", firmware(round_number))
            body = f"update=1&url={self.http.url(f'z7-{round_number}.bin')}"
        connection = self.web.connection()
        connection.request("POST", "/result.htm", body=body,
                           headers={"Cookie": f"session={session}",
                                    "Content-Type": "application/x-www-form-urlencoded"})

        def finished():
            try:
                connection.getresponse().read()
            except OSError:
                pass  # a firmware update restarts the program before it answers
            connection.close()
        return finished

    def kill(self):
        os.kill(self.web.callhub.child.pid, signal.SIGKILL)
        self.web.callhub.child.wait()

    def wait_until_done(self, finished):
        """Waits for the change's answer; an update that replaced the program has restarted it by then."""
        finished()
        if self.web.callhub.running:
            self.kill()
        else:
            assert self.web.callhub.child.returncode == RESTART_STATUS


def change_killed_at_random(station, kind, round_number, rng):
    state = station.web.state
    before = snapshot(state)
    finished = station.change(kind, round_number)
    time.sleep(rng.uniform(0, FIRMWARE_KILL_WITHIN_S if kind == "firmware" else KILL_WITHIN_S))
    station.kill()
    finished()
    killed = snapshot(state)
    drafts = [name for name in killed if is_draft(name)]
    station.restart()
    # The same change again, to its end, shows what it makes of each file.
    station.wait_until_done(station.change(kind, round_number))
    after = snapshot(state)
    station.restart()
    # An update from the web removes the version file first, so that no version record stops it.
    removed_first = ("version",) if kind == "firmware" else ()
    return torn_files(before, killed, after, removed_first), drafts


def test_killed_saves_edits_and_updates_leave_whole_files(processes, tmp_path, request, figures):
    rng = random.Random(SEED)
    rounds = request.config.getoption("--rounds")
    station = Station(processes, tmp_path).start()
    torn, drafts, kinds = {}, {}, ["settings", "contact", "firmware"]
    for round_number in range(rounds):
        kind = kinds[round_number % len(kinds)]
        found, left = change_killed_at_random(station, kind, round_number, rng)
        if found:
            torn[f"{kind} {round_number}"] = found
        if left:
            drafts[f"{kind} {round_number}"] = left
    figures.update({"rounds": rounds, "torn": torn, "drafts left by a kill": drafts})
    assert not torn


def mount_small_disk(folder):
    """A small file system over the folder, in a mount namespace of this process alone (the soak's own
    namespace is already private to it): nothing is ever unmounted, it ends with the process."""
    assert libc.unshare(CLONE_NEWNS) == 0, os.strerror(ctypes.get_errno())
    assert libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) == 0, os.strerror(ctypes.get_errno())
    assert libc.mount(b"small", str(folder).encode(), b"tmpfs", 0, SMALL_DISK.encode()) == 0, \
        os.strerror(ctypes.get_errno())


def fill(folder):
    """Writes a file that takes every block left."""
    with open(folder / "filler", "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(b"\0" * 4096)
        except OSError:
            pass


def test_a_full_disk_keeps_the_old_files_and_the_base_starts(processes, tmp_path, figures):
    station = Station(processes, tmp_path)
    state = station.web.state
    files = snapshot(state)
    mount_small_disk(state)
    for name, content in files.items():
        (state / name).write_bytes(content)
    station.start()
    fill(state)
    before = snapshot(state)
    changes = ["settings", "contact", "settings", "contact"]
    for round_number, kind in enumerate(changes):
        station.change(kind, round_number)()
        assert station.web.callhub.running, "a full disk ended the program"
    on_full_disk = snapshot(state)
    station.kill()
    station.restart()
    assert station.web.login(), "the base does not serve its pages on a full disk"

    (state / "filler").unlink()
    for round_number, kind in enumerate(changes):
        station.change(kind, round_number)()
    after = snapshot(state)
    figures["changed on a full disk"] = sorted(name for name in before if on_full_disk.get(name) != before[name])
    assert not torn_files(before, on_full_disk, after)
