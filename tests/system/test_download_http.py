"""callhub's HTTP client against Apache: bodies by length, chunks and the close, keep-alive on and off,
streaming, Basic and Digest credentials, and names resolved through dnsmasq."""

import socket

import pytest

from support.download_peers import (CLOSING_PORT, KEEP_ALIVE_PORT, Apache, drive, make_file, md5_of, start_dnsmasq,
                                    transfers)

BIG = 6_000_000


@pytest.fixture
def apache(processes, tmp_path):
    server = Apache(processes, tmp_path)
    make_file(server.files / "small.txt", 700)
    make_file(server.files / "empty.txt", 0)
    make_file(server.files / "big.bin", BIG)
    return server


def header_of(port, path):
    """What Apache answers an HTTP/1.1 request with, up to the end of the header."""
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        received = b""
        while b"\r\n\r\n" not in received:
            received += connection.recv(4096)
        return received.split(b"\r\n\r\n")[0].decode()


@pytest.mark.parametrize("port", [KEEP_ALIVE_PORT, CLOSING_PORT])
def test_bodies_arrive_whole_whatever_their_framing(apache, port):
    assert "Transfer-Encoding: chunked" in header_of(port, "/cgi/chunked")
    base = f"http://127.0.0.1:{port}"
    done = transfers(drive("get", f"{base}/files/small.txt", "get", f"{base}/files/empty.txt",
                           "get", f"{base}/files/big.bin", "get", f"{base}/cgi/chunked",
                           "get", f"{base}/cgi/nph-until-close"))
    assert [(t["code"], int(t["length"])) for t in done[:3]] == [("200", 700), ("200", 0), ("200", BIG)]
    assert done[0]["md5"] == md5_of(apache.files / "small.txt")
    assert done[0]["type"] == "text/plain"
    assert done[2]["md5"] == md5_of(apache.files / "big.bin")
    chunked = "".join(f"line {i} of a body without a length\n" for i in range(200)).encode()
    assert [(t["code"], int(t["length"])) for t in done[3:]] == [("200", len(chunked))] * 2


@pytest.mark.parametrize("port", [KEEP_ALIVE_PORT, CLOSING_PORT])
def test_a_stream_hands_over_a_success_in_pieces_and_no_error_page(apache, port):
    base = f"http://127.0.0.1:{port}"
    big, missing = transfers(drive("stream", f"{base}/files/big.bin", "stream", f"{base}/files/missing.bin"))
    assert (big["code"], int(big["length"]), big["md5"]) == ("200", BIG, md5_of(apache.files / "big.bin"))
    assert int(big["pieces"]) > 1
    assert (missing["code"], missing["length"], missing["pieces"]) == ("404", "0", "0")


@pytest.mark.parametrize("area", ["basic", "digest"])
def test_credentials_answer_a_challenge_once(apache, area):
    url = f"http://127.0.0.1:{KEEP_ALIVE_PORT}/{area}/hello.txt"
    right = transfers(drive("--user", Apache.USER, "--password", Apache.PASSWORD, "get", url))
    wrong = transfers(drive("--user", Apache.USER, "--password", "wrong", "get", url))
    photo = transfers(drive("--user", Apache.USER, "--password", Apache.PASSWORD, "--no-challenges", "get", url))
    assert (right[0]["code"], int(right[0]["length"])) == ("200", len(f"behind {area.capitalize()}\n"))
    assert wrong[0]["code"] == "401"
    assert photo[0]["code"] == "401"


def test_a_dual_stack_name_without_an_ipv6_route_is_reached_over_ipv4(processes, apache):
    # This network has no route to 2001:db8::/32, so the AAAA answer gives way to the A answer.
    start_dnsmasq(processes, "--host-record=files.example.com,127.0.0.1,2001:db8::1")
    done = transfers(drive("--dns", "127.0.0.1", "get", f"http://files.example.com:{KEEP_ALIVE_PORT}/files/small.txt",
                           "get", f"http://unknown.example.com:{KEEP_ALIVE_PORT}/files/small.txt"))
    assert [t["code"] for t in done] == ["200", "404"]


def test_a_refused_connection_ends_the_request():
    assert [t["code"] for t in transfers(drive("get", "http://127.0.0.1:1/x"))] == ["503"]
