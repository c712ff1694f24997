"""The one table of scripts/bench: each figure beside what it is measured against in the same run (a peer
library, a peer program, or the same code at a smaller size), their ratio, and what we aim for.

    table.py RESULTS_FOLDER [--markdown FILE]

RESULTS_FOLDER holds the Google Benchmark results (*.json) and figures.jsonl, the rows that the whole-system
measurements wrote: {"figure", "ours", "beside", "ratio", "aim"}, texts but for the ratio. With --markdown
the table also goes to FILE, with the machine it came from.
"""

import json
import os
import platform
import subprocess
import sys
from datetime import date
from pathlib import Path

KB64, MB1 = 65536, 1048576


def load(folder):
    times = {}
    for path in sorted(folder.glob("*.json")):
        for run in json.loads(path.read_text()).get("benchmarks", []):
            if run.get("run_type") == "aggregate":
                continue
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[run["time_unit"]]
            times[run["name"]] = run["real_time"] * scale
    return times


def duration(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


# Ours against a peer library: (figure, our benchmark, the peer's, the peer's name, aim)
PEERS = [
    ("G.711, 20 ms encoded and decoded", "BM_ours_g711", "BM_spandsp_g711", "spandsp", "≤ 1"),
    ("G.722, 20 ms encoded and decoded", "BM_ours_g722", "BM_spandsp_g722", "spandsp", "≤ 1"),
    ("G.726-32, 20 ms encoded and decoded", "BM_ours_g726", "BM_spandsp_g726", "spandsp", "≤ 1"),
    ("SRTP protection of a packet", "BM_ours_srtp_protect", "BM_libsrtp_protect", "libsrtp2", "≤ 1"),
    ("SRTP unprotection of a packet", "BM_ours_srtp_unprotect/iterations:60000",
     "BM_libsrtp_unprotect/iterations:60000", "libsrtp2", "≤ 1"),
    ("RSA-2048 private operation", "ours_private_2048", "openssl_private_2048", "OpenSSL", "≤ 40"),
    ("A typical INVITE parsed and read", "sip_parse_invite_ours", "sip_parse_invite_sofia", "Sofia-SIP", "< 1"),
    ("A typical INVITE parsed and read", "sip_parse_invite_ours", "sip_parse_invite_osip", "oSIP", "< 1"),
]

# Cost in proportion to size: (figure, benchmark at the large size, at the small size, sizes)
PROPORTIONAL = [
    ("str: appending segments", "append_segments/1048576", "append_segments/65536", MB1, KB64),
    ("str: appending bytes", "append_bytes/1048576", "append_bytes/65536", MB1, KB64),
    ("str: splitting lines", "split_lines/1048576", "split_lines/65536", MB1, KB64),
    ("str: splitting fields", "split_fields/1048576", "split_fields/65536", MB1, KB64),
    ("XML: walking a settings document", "xml_walk_settings/1048576", "xml_walk_settings/65536", MB1, KB64),
    ("XML: decoding text", "xml_decode_text/1048576", "xml_decode_text/65536", MB1, KB64),
    ("Framing many messages", "framing_many_messages/1048576", "framing_many_messages/65536", MB1, KB64),
    ("Framing one large body", "framing_one_large_body/1048576", "framing_one_large_body/65536", MB1, KB64),
    ("Framing an endless header", "framing_long_header/1048576/1", "framing_long_header/65536/1", MB1, KB64),
    ("A hostile SIP message: header flood", "sip_parse_hostile/0/65536", "sip_parse_hostile/0/16384", KB64,
     16384),
    ("A hostile SIP message: endless Contact", "sip_parse_hostile/1/65536", "sip_parse_hostile/1/16384", KB64,
     16384),
    ("A hostile SIP message: endless folds", "sip_parse_hostile/2/65536", "sip_parse_hostile/2/16384", KB64,
     16384),
    ("A firmware record in 512-byte pieces", "one_large_record/16777215", "one_large_record/1048576", 16777215,
     MB1),
    ("An RSS feed", "rss_parse/1048576", "rss_parse/65536", MB1, KB64),
    ("A vCard with a large photo", "vcard_with_photo/262144", "vcard_with_photo/16384", 262144, 16384),
    ("Noise on the serial line", "serial_noise/1048576", "serial_noise/65536", MB1, KB64),
]

# Ours against another way of ours: (figure, our benchmark, the other, its name, aim)
ALTERNATIVES = [
    ("Pairing the candidates of a 64 KB SDP", "pair_the_candidates_of_a_64_kb_sdp", "pick_the_pairs_one_by_one",
     "picking the best pair each time", "< 1"),
    ("Reading the candidates of a 64 KB SDP", "read_the_candidates_of_a_64_kb_sdp", None, "", ""),
]


def size(count):
    return f"{round(count / MB1)} MB" if count >= MB1 else f"{round(count / 1024)} KB"


def rows_of(times, figures):
    rows = []
    for figure, ours, peer, peer_name, aim in PEERS:
        if ours in times and peer in times:
            rows.append((figure, duration(times[ours]), f"{peer_name}: {duration(times[peer])}",
                         times[ours] / times[peer], aim))
    for figure, ours, other, other_name, aim in ALTERNATIVES:
        if ours in times and (other is None or other in times):
            beside = f"{other_name}: {duration(times[other])}" if other else ""
            rows.append((figure, duration(times[ours]), beside, times[ours] / times[other] if other else None, aim))
    for figure, large, small, large_size, small_size in PROPORTIONAL:
        if large in times and small in times:
            per_byte = (times[large] / large_size) / (times[small] / small_size)
            rows.append((figure + " (per byte)", f"{size(large_size)}: {duration(times[large])}",
                         f"{size(small_size)}: {duration(times[small])}", per_byte, "≈ 1"))
    for row in figures:
        rows.append((row["figure"], row["ours"], row.get("beside", ""), row.get("ratio"), row.get("aim", "")))
    return rows


def render(rows):
    lines = ["| Figure | Ours | Beside it | Ratio | Aim |", "|---|---|---|---|---|"]
    for figure, ours, beside, ratio, aim in rows:
        shown = "" if ratio is None else f"{ratio:.2f}"
        lines.append(f"| {figure} | {ours} | {beside} | {shown} | {aim} |")
    return "\n".join(lines)


def machine():
    model = "unknown processor"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    compiler = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    return (f"{model} ({os.cpu_count()} cores), {platform.system()} {platform.release()}, {compiler}, the release"
            " build, on a machine that other builds shared")


def main():
    folder = Path(sys.argv[1])
    figures_file = folder / "figures.jsonl"
    figures = [json.loads(line) for line in figures_file.read_text().splitlines()] if figures_file.exists() else []
    table = render(rows_of(load(folder), figures))
    print(table)
    if len(sys.argv) > 3 and sys.argv[2] == "--markdown":
        Path(sys.argv[3]).write_text(
            "# Benchmarks\n\nWhat `scripts/bench` printed on " + date.today().isoformat() + ", on " + machine() +
            ". A ratio is ours divided by what stands beside it; for the figures that grow with their input it is"
            " the cost per byte at the larger size divided by that at the smaller one.\n\n" + table + "\n")


if __name__ == "__main__":
    main()
