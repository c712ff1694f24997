"""Each test has a temporary folder and a network of its own, so tests run side by side on fixed ports."""

import pytest

from support.fixtures import network, processes  # noqa: F401
from support.media_peer import MediaPeer


@pytest.fixture
def media():
    """The media process's end of the command link, for a callhub that a test starts."""
    peer = MediaPeer()
    yield peer
    peer.close()
