"""callhub learns the time offset from chronyd across the switch's port, without touching the clock, and tells
voxpipe (played by the test) the first offset it learnt."""

import struct
import time

import pytest

from support.base_station import MAC, state_folder
from support.bring_up import BASE_INTERFACE, SwitchPort
from support.media_link import CMD_TIME_DIFF, TLV_TIMEDIFF
from support.media_tools import Capture, tshark_fields
from support.provisioning_servers import settings_file


def start_chronyd(port, folder):
    config = folder / "chrony.conf"
    config.write_text("bindaddress 10.9.0.1\nallow 10.9.0.0/24\nlocal stratum 8\ncmdport 0\n"
                      f"pidfile {folder}/chronyd.pid\n")
    # -x: chronyd must leave the machine's clock alone.
    return port.start("chronyd", "-x", "-d", "-u", "root", "-f", config, cwd=folder)


def start_callhub(processes, folder, media, ntp_server):
    state = state_folder(folder)
    (state / "rfpi.txt").write_text("3F2A1B0C9D")  # through the factory already
    (state / "settings.xml").write_text(settings_file(ntp_server=ntp_server, pnp_delay="0", setting_server="http://127.0.0.1:8089/velk.xml",
                                                      pnp_retry="1"))
    return processes.start("callhub", "--log", "9", "--media-port", media.port, cwd=state,
                           env={"VELK_INTERFACE": BASE_INTERFACE})


@pytest.mark.parametrize("server", ["10.9.0.1", "10.9.0.1:123"])
def test_the_offset_is_learnt_from_chronyd_and_reaches_voxpipe(processes, tmp_path, media, server):
    port = SwitchPort(processes, MAC, base_address="10.9.0.2/24", port_address="10.9.0.1/24")
    chronyd = start_chronyd(port, tmp_path)
    callhub = start_callhub(processes, tmp_path, media, server)
    callhub.expect("^Start$")
    callhub.expect(f"Use NTP server {server}")
    (offset,) = struct.unpack(">i", media.expect(CMD_TIME_DIFF)[TLV_TIMEDIFF])
    # Server and base share one clock here: the offset is none, give or take a second's fraction.
    assert -1 <= offset <= 1
    assert chronyd.running


NTP_ERA_TO_UNIX_S = 2208988800  # from 1900, where NTP counts, to 1970
SERVER_MODE = 4


def test_the_offset_is_the_servers_transmit_time_less_the_local_time(processes, tmp_path, media):
    port = SwitchPort(processes, MAC, base_address="10.9.0.2/24", port_address="10.9.0.1/24")
    start_chronyd(port, tmp_path)
    capture = Capture(processes, tmp_path, 123, interface=BASE_INTERFACE)
    start_callhub(processes, tmp_path, media, "10.9.0.1")
    (offset,) = struct.unpack(">i", media.expect(CMD_TIME_DIFF)[TLV_TIMEDIFF])
    reported = time.time()

    answers = tshark_fields(capture.stop("udp.port==123,ntp", f"ntp.flags.mode == {SERVER_MODE}"),
                            "udp.port==123,ntp", f"ntp.flags.mode == {SERVER_MODE}", "frame.time_epoch",
                            "udp.payload")
    arrived, payload = answers[0]
    transmit_s = int.from_bytes(bytes.fromhex(payload.replace(":", ""))[40:44], "big") - NTP_ERA_TO_UNIX_S
    # callhub read its clock between the answer's arrival and the report: whole seconds of both, as it does.
    assert transmit_s - int(reported) <= offset <= transmit_s - int(float(arrived))
