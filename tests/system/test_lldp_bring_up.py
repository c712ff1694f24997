"""callhub against lldpd as the switch: lldpd sees the base's inventory, the base takes the VLAN of lldpd's
voice policy, and tshark finds the base's LLDPDUs well formed."""

import subprocess

from support.base_station import MAC, state_folder
from support.bring_up import BASE_INTERFACE, SwitchPort, lldpcli, start_lldpd
from support.network import ip
from support.processes import find_program
from support.provisioning_servers import settings_file
from support.waiting import wait_for

VLAN = BASE_INTERFACE + ".20"


def start_callhub(processes, folder, media, **settings):
    state = state_folder(folder)
    (state / "rfpi.txt").write_text("3F2A1B0C9D")
    (state / "serial.txt").write_text("SN-4711")
    (state / "base.txt").write_text("fw-7.5 built today\n")
    (state / "settings.xml").write_text(settings_file(pnp_delay="0", **settings))
    return processes.start("callhub", "--log", "9", "--media-port", media.port, cwd=state,
                           env={"VELK_INTERFACE": BASE_INTERFACE})


def test_lldpd_sees_the_inventory_and_the_base_takes_its_voice_vlan(processes, tmp_path, media):
    port = SwitchPort(processes, MAC, extra=[(VLAN, "port20")])
    start_lldpd(port, tmp_path)
    # lldpd speaks LLDP-MED only to a neighbour it has heard speak it, so it must hear the base's first frames.
    wait_for(lambda: "port0" in lldpcli(tmp_path, "show", "interfaces"), "lldpd to take its port")
    lldpcli(tmp_path, "configure", "lldp", "tx-interval", "1")
    lldpcli(tmp_path, "configure", "med", "policy", "application", "voice", "tagged", "vlan", "20", "priority",
            "voice", "dscp", "46")
    capture = tmp_path / "capture.pcap"
    tshark = processes.start("tshark", "-i", BASE_INTERFACE, "-f", "ether proto 0x88cc and ether src " + MAC,
                             "-c", "3", "-w", capture)
    tshark.expect("Capturing on")

    callhub = start_callhub(processes, tmp_path, media, asset_id="desk 7")
    callhub.expect("LLDP: VLAN=20, Priority=5, DSCP=46")
    callhub.expect("Using VLAN 20")
    assert "mtu 1496" in ip(f"link show {VLAN}")

    def inventory():
        shown = lldpcli(tmp_path, "-f", "keyvalue", "show", "neighbors", "details")
        return "VelkTech" in shown and shown
    shown = wait_for(inventory, "lldpd to show the base")
    for expected in ["VelkTech_12:34:56", "z7", "9.1.70", "SN-4711", "fw-7.5", "desk 7", "Rev. 1"]:
        assert expected in shown, expected
    assert tshark.wait() == 0
    decoded = subprocess.run([find_program("tshark"), "-r", capture, "-V"], capture_output=True, text=True,
                             check=True).stdout
    assert decoded.count("\nFrame ") == 2 and decoded.count("Chassis Subtype = Network address") == 3
    assert "Malformed" not in decoded
    assert "Expert Info" not in decoded, decoded
