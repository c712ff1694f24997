"""Whole-system figures for calls, on the release programs and the simulated board:

- four G.711 calls between four handsets and one baresip: the CPU and the private memory (RssAnon) of callhub
  and voxpipe together, beside baresip's for the same four calls;
- mouth to ear between two handsets: markers played into handset 1's microphone, found in what handset 2
  hears; say and record start on the same tick of the slots' clock;
- how long scripts/run takes to say `ready`, in a network namespace that has nothing but loopback.

Run by scripts/bench inside a namespace of its own; prints one line for each figure."""

import os
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
os.environ.setdefault("VELK_PROGRAMS", str(ROOT / "build/bench/bin"))
sys.path.insert(0, str(ROOT / "tests/system"))
sys.path.insert(0, str(ROOT / "bench"))

from figures import record  # noqa: E402
from support import baresip_pbx, pbx  # noqa: E402
from support.audio import RATE, read_wav, sine, write_wav  # noqa: E402
from support.baresip import Baresip  # noqa: E402
from support.network import enter_new_network  # noqa: E402
from support.processes import Processes  # noqa: E402
from support.usage import cpu_seconds  # noqa: E402
from support.waiting import wait_for  # noqa: E402

CALLS = 4
SETTLE_SECONDS = 2
MEASURE_SECONDS = 10
MARKERS = 8
MARKER_SPACING_SECONDS = 0.5
MARKER_SECONDS = 0.03


class Quiet(Processes):
    """Processes that are ended without showing their output: the figures are the output here."""

    def __exit__(self, *_):
        for process in reversed(self.started):
            process.stop()


def rss_anon_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("RssAnon:"):
            return int(line.split()[1])
    raise RuntimeError(f"no RssAnon for {pid}")


def usage(groups, seconds):
    """For each named group of pids: the share of one core that it used over the seconds, and its RssAnon
    at the end."""
    before = {name: sum(map(cpu_seconds, pids)) for name, pids in groups.items()}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return {name: (100 * (sum(map(cpu_seconds, pids)) - before[name]) / elapsed,
                   sum(map(rss_anon_kb, pids)) / 1024) for name, pids in groups.items()}


def four_calls(folder):
    with Quiet(folder) as processes:
        registrar = baresip_pbx.start_pbx(processes, folder)
        handsets = tuple(range(1, CALLS + 1))
        base = baresip_pbx.OfficeBase(processes, folder, registrar, handsets=handsets)
        source = folder / "peer-tone.wav"
        write_wav(source, sine(1100, SETTLE_SECONDS + MEASURE_SECONDS + 8))
        peer = Baresip(processes, folder, "201", baresip_pbx.PEERS["201"], baresip_pbx.REGISTRAR, source,
                       record=False)
        pbx.wait_for_registered(registrar, "201")
        tone = folder / "handset-tone.wav"
        write_wav(tone, sine(700, SETTLE_SECONDS + MEASURE_SECONDS + 8))
        for handset in handsets:
            base.console(f"dial {handset} 201", f"^handset {handset}: dialling 201$")
            peer.event("CALL_INCOMING")
            peer.command("accept")
            base.shows(f"^handset {handset}: connected$")
            peer.event("CALL_ESTABLISHED")
            base.console(f"say {handset} {tone}", f"^handset {handset}: saying")
        time.sleep(SETTLE_SECONDS)
        figures = usage({"callhub+voxpipe": [base.callhub.child.pid, base.base.voxpipe.child.pid],
                         "baresip": [peer.process.child.pid]}, MEASURE_SECONDS)
        assert len(peer.events("CALL_CLOSED")) == 0, "a call ended while it was measured"
    for name, (cpu, memory) in figures.items():
        print(f"four G.711 calls, {name}: {cpu:.2f} % of a core, RssAnon {memory:.2f} MB")
    (cpu, memory), (peer_cpu, peer_memory) = figures["callhub+voxpipe"], figures["baresip"]
    record("Four G.711 calls: CPU of callhub and voxpipe", f"{cpu:.2f} % of a core", f"baresip: {peer_cpu:.2f} %",
           cpu / peer_cpu, "< 1")
    record("Four G.711 calls: RssAnon of callhub and voxpipe", f"{memory:.2f} MB", f"baresip: {peer_memory:.2f} MB",
           memory / peer_memory, "< 1")
    # baresip's file source holds the whole file in memory for each call.
    print(f"    of baresip's RssAnon, its four copies of the {source.stat().st_size / 1024:.0f} kB sound file: "
          f"{CALLS * source.stat().st_size / 2**20:.2f} MB")


def marker_samples():
    samples = [0] * int(RATE * MARKER_SPACING_SECONDS)
    for _ in range(MARKERS):
        samples += sine(1000, MARKER_SECONDS, amplitude=16000)
        samples += [0] * int(RATE * (MARKER_SPACING_SECONDS - MARKER_SECONDS))
    return samples


def onsets(samples, threshold=4000, gap=int(RATE * MARKER_SPACING_SECONDS / 2)):
    found, last = [], -gap
    for index, sample in enumerate(samples):
        if abs(sample) > threshold and index - last >= gap:
            found.append(index)
        if abs(sample) > threshold:
            last = index
    return found


def mouth_to_ear(folder):
    samples = marker_samples()
    starts = onsets(samples)  # found as in the recording, so that the detector's own lag cancels
    marker = folder / "markers.wav"
    write_wav(marker, samples)
    with Quiet(folder) as processes:
        registrar = pbx.start_pbx(processes, folder)
        base = pbx.PairedBase(processes, folder, registrar)
        base.console("dial 1 102", "^handset 1: dialling 102$")
        base.shows(r"^handset 2: ringing")
        base.console("answer 2", "^handset 2: connected$")
        base.shows("^handset 1: connected$")
        time.sleep(1)  # past the start of the streams
        heard = folder / "heard.wav"
        # One write, so that the board reads both lines before its next tick.
        board = base.base.board.process
        board.child.stdin.write(f"record 2 {heard}\nsay 1 {marker}\n".encode())
        board.child.stdin.flush()
        board.expect("^handset 2: recording")
        board.expect("^handset 1: saying")
        time.sleep(len(samples) / RATE + 0.5)
        base.console("hangup 1", "^handset 1: hanging up$")
        base.shows("^handset 2: idle$")
        wait_for(heard.exists, "the recording")
    found = onsets(read_wav(heard))
    delays = [1000 * (onset - start) / RATE for start, onset in zip(starts, found)]
    assert len(found) == MARKERS, f"heard {len(found)} of {MARKERS} markers"
    delays.sort()
    print(f"mouth to ear, handset 1 to handset 2: median {delays[len(delays) // 2]:.1f} ms, "
          f"range {delays[0]:.1f} to {delays[-1]:.1f} ms over {MARKERS} markers")
    record("Mouth to ear, handset to handset", f"{delays[-1]:.1f} ms at most", f"median {delays[len(delays) // 2]:.1f} ms",
           None, "≤ 50 ms")


def run_ready(folder):
    """The first start makes the state folder and its key; the second finds them."""
    for start in ("fresh state", "existing state"):
        with Quiet(folder) as processes:
            began = time.monotonic()
            run = processes.start(ROOT / "scripts/run", "--state", folder / "state")
            run.expect("^ready$", timeout=60)
            seconds = time.monotonic() - began
            run.send("quit")
            run.expect("^bye$")
            run.wait()
        print(f"scripts/run ready, {start}, loopback only: {seconds:.2f} s")
        record(f"scripts/run ready, {start}, no network", f"{seconds:.2f} s", "", None, "≤ 10 s")


def main():
    enter_new_network()
    figures = {"calls": four_calls, "latency": mouth_to_ear, "run": run_ready}
    for name in sys.argv[1:] or figures:
        with tempfile.TemporaryDirectory(prefix=f"velk-bench-{name}-") as folder:
            figures[name](Path(folder))


if __name__ == "__main__":
    main()
