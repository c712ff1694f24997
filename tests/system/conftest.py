"""Each test has a temporary folder and a network of its own, so tests run side by side on fixed ports."""

import pytest

from support.media_peer import MediaPeer
from support.network import enter_new_network
from support.processes import Processes


@pytest.fixture(autouse=True)
def network():
    enter_new_network()


@pytest.fixture
def processes(network, tmp_path):
    """Starts programs, and afterwards ends them. Their output is shown when the test fails."""
    with Processes(tmp_path) as started:
        yield started


@pytest.fixture
def media():
    """The media process's end of the command link, for a callhub that a test starts."""
    peer = MediaPeer()
    yield peer
    peer.close()
