"""callhub's HTTP client over TLS 1.0 with RC4 against GnuTLS's server, which checks the name it serves."""

from support.download_peers import drive, transfers
from support.processes import run

RC4 = "NONE:+VERS-TLS1.0:+RSA:+ARCFOUR-128:+MD5:+SHA1:+COMP-NULL:+SIGN-ALL"
PORT = 8443


def serve(processes, folder, name):
    """gnutls-serv answering every GET with a page about the session, under a certificate for `name`."""
    key, certificate = folder / "key.pem", folder / "cert.pem"
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
        "-days", "2", "-subj", f"/CN={name}")
    server = processes.start("gnutls-serv", "--http", "--priority", RC4, "-p", PORT, "--x509certfile",
                             certificate, "--x509keyfile", key)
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
