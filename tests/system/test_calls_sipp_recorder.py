"""What a caller's INVITE makes the base fetch over HTTP, recorded by a small server: the Incoming action URL
of a call that rings carries the caller's number and name URL-encoded, and the caller's photo URL, whose
server asks for credentials, never gets ours; the handset rings all the same."""

from urllib.parse import parse_qs, urlsplit

from support.sipp_base import SippBase, identity, passed
from support.sipp_recorder import RECORDER_PORT, Recorder
from support.sipp_scenarios import ACK_FAILURE, invite, recv, request, scenario

INCOMING_URL = f"http://127.0.0.1:{RECORDER_PORT}/incoming?x=1&amp;num=$remote&amp;name=$display_remote"
# Credentials that the base would send to a server it trusts.
CREDENTIALS = "<http_client_user>prov</http_client_user><http_client_password>prov-secret</http_client_password>"
NUMBER = "12%2634%0D%0AX-Injected%3A%201"
PHOTO = f"Call-Info: <http://127.0.0.1:{RECORDER_PORT}/private/eve.jpg>;purpose=icon\n"

HOSTILE_CALL = scenario(
    "hostile caller",
    # The number, unescaped, ends the query and the request line and adds a header of its own.
    invite(headers=PHOTO, display="Eve&admin=1 #x?y").replace("sip:bob@", f"sip:{NUMBER}@", 1),
    recv(100), recv(180),
    request("CANCEL", 1, branch="z9hG4bK-[call_number]-inv", to_tag=""), recv(200), recv(487), ACK_FAILURE)


def test_a_ringing_callers_data_reaches_http_encoded_and_its_photo_server_gets_no_credentials(processes,
                                                                                              tmp_path):
    recorder = Recorder()
    try:
        base = SippBase(processes, tmp_path, identity(user_action_incoming=INCOMING_URL), extra=CREDENTIALS)
        caller = base.caller("caller", HOSTILE_CALL)
        base.shows("^handset 1: ringing")
        passed(caller)
        requests = [recorder.next_with_headers() for _ in range(2)]
        requests += recorder.all_so_far()  # the handset rang once the photo's server had refused
    finally:
        recorder.close()

    by_path = {urlsplit(path).path: (path, headers) for path, headers in requests}
    assert sorted(urlsplit(path).path for path, _ in requests) == ["/incoming", "/private/eve.jpg"], \
        "one request each: the photo's challenge was not answered"
    query = parse_qs(urlsplit(by_path["/incoming"][0]).query, keep_blank_values=True)
    assert query == {"x": ["1"], "num": ["12&34\r\nX-Injected: 1"], "name": ["Eve&admin=1 #x?y"]}
    assert "X-Injected" not in by_path["/incoming"][1]
    assert not any(name.lower() == "authorization" for _, headers in requests for name in headers)
