"""Hands on the simulated handsets for long runs: a thread follows simboard's lines as they come and answers,
hangs up or dials by a rule for each handset, so that thousands of calls need no test code of their own."""

import collections
import re
import threading
import time

HANDSET_LINE = re.compile(r"^handset (\d): (\w+)")
TALK_SECONDS = 0.1  # how long a handset that ends its calls stays connected
STUCK_SECONDS = 10  # a handset that shows nothing new for so long hangs up and starts over


class HandsetDriver:
    """rules: handset number -> "answer", "answer and hang up", "let ring" or ("dial", NUMBER, COUNT)."""

    def __init__(self, board_process, rules):
        self.board = board_process
        self.rules = rules
        self.events = collections.Counter()  # (handset, event) -> how often it was shown
        self.dialled = collections.Counter()
        self._due = []  # (time, console line)
        self._last_seen = {handset: time.monotonic() for handset in rules}
        self._last_event = {handset: "idle" for handset in rules}
        self._offset = board_process.log.stat().st_size
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        for handset, rule in self.rules.items():
            if rule[0] == "dial":
                self._dial(handset)
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stopping.set()
        self._thread.join()

    def dialling_done(self):
        return all(self.dialled[handset] >= rule[2] and self.events[handset, "idle"] >= rule[2]
                   for handset, rule in self.rules.items() if rule[0] == "dial")

    def _later(self, seconds, line):
        self._due.append((time.monotonic() + seconds, line))

    def _dial(self, handset):
        _, number, count = self.rules[handset]
        if self.dialled[handset] < count:
            self.dialled[handset] += 1
            self._later(0.02, f"dial {handset} {number}")

    def _on_line(self, line):
        match = HANDSET_LINE.match(line)
        if not match or int(match.group(1)) not in self.rules:
            return
        handset, event = int(match.group(1)), match.group(2)
        self.events[handset, event] += 1
        self._last_seen[handset] = time.monotonic()
        self._last_event[handset] = event
        rule = self.rules[handset]
        if event == "ringing" and rule in ("answer", "answer and hang up"):
            self.board.send(f"answer {handset}")
        elif event == "connected" and rule != "answer":
            self._later(TALK_SECONDS, f"hangup {handset}")
        elif event == "idle" and rule[0] == "dial":
            self._dial(handset)

    def _run_due(self):
        now = time.monotonic()
        for entry in [entry for entry in self._due if entry[0] <= now]:
            self._due.remove(entry)
            self.board.send(entry[1])
        for handset, seen in self._last_seen.items():
            if now - seen < STUCK_SECONDS:
                continue
            self._last_seen[handset] = now
            if self._last_event[handset] != "idle":
                self.events[handset, "stuck"] += 1
                self.board.send(f"hangup {handset}")
            elif self.rules[handset][0] == "dial":
                self._dial(handset)

    def _run(self):
        with open(self.board.log, "rb") as output:
            output.seek(self._offset)
            pending = b""
            while not self._stopping.is_set():
                pending += output.read()
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    self._on_line(line.decode(errors="replace"))
                self._run_due()
                if not lines:
                    time.sleep(0.005)
