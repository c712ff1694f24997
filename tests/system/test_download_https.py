"""callhub's HTTP client over TLS 1.0 with RC4 against GnuTLS's server, which checks the name it serves and
may ask for the base's own certificate."""

import pytest

from support.download_peers import drive, transfers
from support.processes import run
from support.web_base import make_certificate

RC4 = "NONE:+VERS-TLS1.0:+RSA:+ARCFOUR-128:+MD5:+SHA1:+COMP-NULL:+SIGN-ALL"
PORT = 8443


def serve(processes, folder, name, *options):
    """gnutls-serv answering every GET with a page about the session, under a certificate for `name`. Unless
    told otherwise, it asks the client for a certificate and goes on without one."""
    key, certificate = folder / "key.pem", folder / "cert.pem"
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
        "-days", "2", "-subj", f"/CN={name}")
    server = processes.start("gnutls-serv", "--http", "--priority", RC4, "-p", PORT, "--x509certfile",
                             certificate, "--x509keyfile", key, *options)
    server.wait_for_port(PORT, "tcp")
    return server


def test_a_page_arrives_over_rc4_from_a_server_of_the_right_name(processes, tmp_path):
    serve(processes, tmp_path, "127.0.0.1")
    whole, streamed = transfers(drive("get", f"https://127.0.0.1:{PORT}/", "stream", f"https://127.0.0.1:{PORT}/"))
    assert (whole["code"], whole["type"]) == ("200", "text/html")
    assert int(whole["length"]) > 0
    assert streamed["code"] == "200"
    assert int(streamed["pieces"]) > 0


def test_a_server_under_another_name_is_refused(processes, tmp_path):
    serve(processes, tmp_path, "other.example.com")
    assert [t["code"] for t in transfers(drive("get", f"https://127.0.0.1:{PORT}/"))] == ["503"]


# A base has a certificate and a key of its own, and shows them when asked: with the CertificateVerify that
# proves it holds the key (RFC 2246, 7.4.8), which a server that requires a certificate checks against the one
# it trusts, here the base's own.
@pytest.mark.parametrize("checking", [False, True], ids=["asking", "requiring-and-verifying"])
def test_a_server_that_asks_for_the_base_s_certificate_gets_it_signed(processes, tmp_path, checking):
    base = tmp_path / "base"
    base.mkdir()
    _, own_certificate = make_certificate(base)
    options = ["--require-client-cert", "--verify-client-cert", "--x509cafile", own_certificate] if checking else []
    serve(processes, tmp_path, "127.0.0.1", *options)
    [page] = transfers(run("download_driver", "get", f"https://127.0.0.1:{PORT}/", timeout=120, cwd=base))
    assert page["code"] == "200" and int(page["length"]) > 0
