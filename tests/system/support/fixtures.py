"""The fixtures that the system tests and the soak share: each test has a temporary folder and a network of
its own, so tests run side by side on fixed ports."""

import pytest

from .network import enter_new_network
from .processes import Processes


@pytest.fixture(autouse=True)
def network():
    enter_new_network()


@pytest.fixture
def processes(network, tmp_path):
    """Starts programs, and afterwards ends them. Their output is shown when the test fails."""
    with Processes(tmp_path) as started:
        yield started
