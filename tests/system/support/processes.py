"""Our programs and their peers as child processes."""

import os
import re
import shlex
import shutil
import signal
import subprocess
from pathlib import Path

from .waiting import DEADLINE, wait_for

ROOT = Path(__file__).resolve().parents[3]
PROGRAMS = Path(os.environ.get("VELK_PROGRAMS", ROOT / "build/sanitizers/bin"))
# The command that runs our programs when they are built for another processor, as "scripts/test mips" sets.
EMULATOR = shlex.split(os.environ.get("VELK_EMULATOR", ""))
PEERS = ROOT / "build/peers"
SANITIZER_REPORT = re.compile(r"ERROR: \w+Sanitizer|runtime error:")


def find_program(name):
    """Ours, an unpacked daemon or an installed tool. A missing one fails the test."""
    folders = [PROGRAMS, PEERS / "usr/sbin", PEERS / "usr/bin", "/usr/sbin", os.environ["PATH"]]
    path = shutil.which(name, path=os.pathsep.join(map(str, folders)))
    assert path, f"{name} is missing: scripts/test provides it"
    return path


def command_line(name, *arguments):
    """The program and its arguments, with the emulator in front of ours."""
    path = find_program(name)
    emulator = EMULATOR if Path(path).resolve().parent == PROGRAMS.resolve() else []
    return [*emulator, path, *map(str, arguments)]


def run(name, *arguments, **options):
    """Runs a tool to its end and returns what it printed."""
    options = {"text": True, "timeout": 60, **options}
    result = subprocess.run(command_line(name, *arguments), capture_output=True, **options)
    assert result.returncode == 0, f"{name} ended with {result.returncode}:\n{result.stdout}\n{result.stderr}"
    return result.stdout


def port_is_open(port, protocol):
    """Whether something in this network listens on a "tcp" or "udp" port."""
    return bool(run("ss", "-Hln", f"--{protocol}", f"sport = :{port}"))


class Process:
    """A running program whose output goes to a file."""

    def __init__(self, name, command, log, cwd, env):
        self.name = name
        self.log = log
        self._expected_up_to = 0
        with open(log, "wb") as output:
            self.child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=output, stderr=output, cwd=cwd,
                                          env={**os.environ, **env}, start_new_session=True)

    @property
    def output(self):
        return self.log.read_text(errors="replace")

    @property
    def running(self):
        return self.child.poll() is None

    def send(self, line):
        self.child.stdin.write(f"{line}\n".encode())
        self.child.stdin.flush()

    def expect(self, pattern, timeout=DEADLINE):
        """Waits for output that matches and comes after the previous match."""
        expression = re.compile(pattern, re.MULTILINE)

        def found():
            was_running = self.running
            match = expression.search(self.output, self._expected_up_to)
            assert match or was_running, f"{self.name} ended without printing {pattern!r}"
            return match

        match = wait_for(found, f"{self.name} to print {pattern!r}", timeout)
        self._expected_up_to = match.end()
        return match

    def wait_for_port(self, port, protocol):
        wait_for(lambda: port_is_open(port, protocol), f"{self.name} to open {protocol} port {port}")

    def wait(self, timeout=DEADLINE):
        """Waits for the program to end by itself and returns its status."""
        return self.child.wait(timeout)

    def stop(self):
        """Ends the program and its children."""
        try:
            os.killpg(self.child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.child.wait()


class Processes:
    def __init__(self, folder):
        self.folder = folder
        self.started = []

    def start(self, name, *arguments, cwd=None, env=None):
        log = self.folder / f"{Path(name).name}-{len(self.started)}.log"
        command = command_line(str(name), *arguments)
        self.started.append(Process(Path(name).name, command, log, cwd or self.folder, env or {}))
        return self.started[-1]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for process in reversed(self.started):
            process.stop()
        for process in self.started:
            print(f"--- {process.log}\n{process.output[-6000:]}")
        faulty = [process.name for process in self.started if SANITIZER_REPORT.search(process.output)]
        assert not faulty, f"the sanitizers found a fault in {faulty}"
