"""What a running program holds and has used, read from /proc: its open descriptors, its memory and its
processor time."""

import os
from pathlib import Path


def usage(process):
    """{"fds": count, "VmRSS": kB, "RssAnon": kB} of a started Process."""
    pid = process.child.pid
    status = Path(f"/proc/{pid}/status").read_text()
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    held = {name: int(fields[name].split()[0]) for name in ("VmRSS", "RssAnon")}
    return {"fds": len(os.listdir(f"/proc/{pid}/fd")), **held}


def cpu_seconds(pid):
    """The processor time that a program has used so far, in seconds: its utime and stime."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
