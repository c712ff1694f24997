"""The long runs reuse the system tests' helpers: each test has a temporary folder and a network of its own."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "system"))

from support.fixtures import network, processes  # noqa: E402, F401


def pytest_addoption(parser):
    parser.addoption("--calls", type=int, default=10000, help="how many calls the call soak makes")
    parser.addoption("--rounds", type=int, default=200, help="how many changes are killed at random")
    parser.addoption("--loss", type=int, default=2, help="the share of SIP packets lost, in percent")
    parser.addoption("--srtp-seconds", type=float, default=120, help="how long the SRTP calls across the wrap last")


@pytest.fixture
def figures(request):
    """Prints a scenario's measured figures, whether it passes or fails."""
    measured = {}
    yield measured
    name = request.node.name
    for key, value in measured.items():
        print(f"{name}: {key} = {value}", file=sys.stderr)
