"""How the whole-system measurements hand their figures to the table of scripts/bench: one JSON line each,
in the file that VELK_BENCH_FIGURES names. Without it the figures are only printed."""

import json
import os


def record(figure, ours, beside="", ratio=None, aim=""):
    path = os.environ.get("VELK_BENCH_FIGURES")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps({"figure": figure, "ours": ours, "beside": beside, "ratio": ratio, "aim": aim}) + "\n")
