"""callhub authenticates with EAP-MD5 to hostapd, a wired authenticator with its own EAP server, on the
switch's port; success and failure alike hand over to LLDP, and so does an authenticator that falls silent in
the middle of the exchange, after half a minute."""

import pytest

from support.base_station import MAC, state_folder
from support.bring_up import BASE_INTERFACE, SwitchPort, start_hostapd
from support.provisioning_servers import settings_file


def start_callhub(processes, folder, media, password):
    state = state_folder(folder)
    (state / "rfpi.txt").write_text("3F2A1B0C9D")
    (state / "settings.xml").write_text(settings_file(pnp_delay="0", **{"802_1x_username": "alice",
                                                                        "802_1x_password": password}))
    return processes.start("callhub", "--log", "9", "--media-port", media.port, cwd=state,
                           env={"VELK_INTERFACE": BASE_INTERFACE})


@pytest.mark.parametrize("password, outcome, authenticator_says", [
    ("right horse battery", "802.1X authentication done", "EAP-MD5: Done - Success"),
    ("wrong horse", "802.1X authentication failed", "EAP-MD5: Done - Failure"),
])
def test_the_password_decides_and_lldp_follows_either_way(processes, tmp_path, media, password, outcome,
                                                          authenticator_says):
    port = SwitchPort(processes, MAC)
    hostapd = start_hostapd(port, tmp_path, {"alice": "right horse battery"})
    callhub = start_callhub(processes, tmp_path, media, password)
    callhub.expect("Starting 802.1X")
    callhub.expect("802.1X Challenge [0-9a-f]{32}")
    callhub.expect(outcome)
    callhub.expect("Send LLDP")
    hostapd.expect(authenticator_says)
    assert password not in callhub.output


def test_an_authenticator_silent_in_mid_exchange_is_given_up_for_lldp(processes, tmp_path, media):
    port = SwitchPort(processes, MAC)
    hostapd = start_hostapd(port, tmp_path)  # its RADIUS server never answers
    callhub = start_callhub(processes, tmp_path, media, "right horse battery")
    callhub.expect("EAP: Received")
    hostapd.expect("EAP Response-Identity")
    callhub.expect("802.1X: no answer from the authenticator, going on without it", timeout=40)
    callhub.expect("Send LLDP")
    assert "802.1X Challenge" not in callhub.output
