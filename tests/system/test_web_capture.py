"""The packet capture of a running callhub on loopback: started from the web, it records the SIP traffic that
passes, and trace.pcap is a capture file that tshark reads."""

import socket
import subprocess
import time

import pytest

from support.web_base import WebBase

SIP_PORT = 5062
OPTIONS = (f"OPTIONS sip:base@127.0.0.1:{SIP_PORT} SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5999;branch=z9hG4bK-capture-1\r\n"
           "From: <sip:probe@127.0.0.1>;tag=1\r\nTo: <sip:base@127.0.0.1>\r\n"
           "Call-ID: capture-test@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n")


@pytest.fixture
def base(processes, tmp_path):
    return WebBase(processes, tmp_path, sip_port=str(SIP_PORT))


def download(base, session):
    connection = base.connection()
    connection.request("GET", "/trace.pcap", headers={"Cookie": f"session={session}"})
    return connection.getresponse().read()


def test_a_capture_records_sip_traffic_that_tshark_reads(base, tmp_path):
    base.start()
    session = base.login()
    assert len(download(base, session)) == 24  # the file header alone

    assert base.request("POST", "/index.htm", "start_pcap=1", cookie=session).status == 200
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        for _ in range(3):
            probe.sendto(OPTIONS.encode(), ("127.0.0.1", SIP_PORT))
            time.sleep(0.2)
    assert base.request("POST", "/index.htm", "stop_pcap=1", cookie=session).status == 200

    trace = tmp_path / "trace.pcap"
    trace.write_bytes(download(base, session))
    assert trace.stat().st_size > 24
    shown = subprocess.run(["tshark", "-r", str(trace), "-d", f"udp.port=={SIP_PORT},sip", "-Y", "sip",
                            "-T", "fields", "-e", "sip.Method", "-e", "sip.Call-ID"],
                           capture_output=True, text=True, timeout=60, check=True).stdout
    assert "OPTIONS\tcapture-test@127.0.0.1" in shown

    time.sleep(0.5)  # a stopped capture keeps what it has and records nothing more
    assert download(base, session) == trace.read_bytes()
