"""What a running program holds, read from /proc: its open descriptors and its memory."""

import os
from pathlib import Path


def usage(process):
    """{"fds": count, "VmRSS": kB, "RssAnon": kB} of a started Process."""
    pid = process.child.pid
    status = Path(f"/proc/{pid}/status").read_text()
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    held = {name: int(fields[name].split()[0]) for name in ("VmRSS", "RssAnon")}
    return {"fds": len(os.listdir(f"/proc/{pid}/fd")), **held}
