"""Tests wait for what they expect, up to a deadline that only a failing test ever reaches."""

import time

DEADLINE = 20


def wait_for(condition, what, timeout=DEADLINE):
    """Returns the condition's first true result."""
    end = time.monotonic() + timeout
    while not (result := condition()):
        assert time.monotonic() < end, f"waited {timeout} s for {what}"
        time.sleep(0.02)
    return result
