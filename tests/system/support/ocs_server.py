"""A scripted OCS server and media relay, written for the tests: no real one can be had here.

The server registers the base station's identity with NTLM (MS-SIPAE) and checks the answer and the
signature of every later request with impacket, hands out its configuration in band, answers the
credentials and location-profile requests, and is the far end of calls: it answers an INVITE with an SDP
that points at an RTP peer and names no candidates. The relay speaks the OCS dialect of TURN: it
challenges an Allocate, checks the long-term credential of the answer and allocates, or stays silent."""

import base64
import hashlib
import hmac
import re
import select
import socket
import struct
import threading
import time

from impacket import ntlm

SERVER_PORT = 5060
RELAY_PORT = 3478
REALM = "SIP Communications Service"
TARGET = "ocs.test"
DOMAIN = "TEST"
RELAY_USER, RELAY_PASSWORD = "relay-user", "relay-secret-7"
COOKIE = bytes.fromhex("72c64bc6")


def header(message, name):
    match = re.search(rf"^{name}:\s*(.*?)\r$", message, re.MULTILINE | re.IGNORECASE)
    return match.group(1) if match else ""


def parameter(value, name):
    match = re.search(rf'{name}="([^"]*)"', value)
    return match.group(1) if match else ""


def uri_of(value):
    match = re.search(r"<([^>]*)>", value)
    return match.group(1) if match else value.split(";")[0].strip()


def tag_of(value):
    match = re.search(r";\s*tag=([^;>\s]+)", value)
    return match.group(1) if match else ""


class NtlmServer:
    """The server's side of one NTLM association, checked by impacket."""

    def __init__(self, user, password):
        self.user, self.password = user, password
        self.challenge = bytes(range(8))
        self.flags = (ntlm.NTLMSSP_NEGOTIATE_UNICODE | ntlm.NTLMSSP_NEGOTIATE_NTLM |
                      ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO | ntlm.NTLMSSP_NEGOTIATE_KEY_EXCH |
                      ntlm.NTLMSSP_NEGOTIATE_SIGN | ntlm.NTLMSSP_NEGOTIATE_ALWAYS_SIGN |
                      ntlm.NTLMSSP_NEGOTIATE_128 | ntlm.NTLMSSP_NEGOTIATE_DATAGRAM | ntlm.NTLMSSP_NEGOTIATE_IDENTIFY)
        self.key = None
        self.answer_verified = False
        self.signatures = []  # (method, verified)

    def challenge_message(self):
        info = ntlm.AV_PAIRS()
        info[ntlm.NTLMSSP_AV_DOMAINNAME] = DOMAIN.encode("utf-16le")
        info[ntlm.NTLMSSP_AV_HOSTNAME] = b"O\x00C\x00S\x00"
        info[ntlm.NTLMSSP_AV_TIME] = struct.pack("<Q", 116444736000000000 + int(time.time()) * 10000000)
        # MS-NLMP 2.2.1.2, laid out here: the header, then the target name and the target information.
        name, info = DOMAIN.encode("utf-16le"), info.getData()
        message = (b"NTLMSSP\x00" + struct.pack("<IHHI", 2, len(name), len(name), 48) +
                   struct.pack("<I", self.flags) + self.challenge + bytes(8) +
                   struct.pack("<HHI", len(info), len(info), 48 + len(name)) + name + info)
        return base64.b64encode(message).decode()

    def take_answer(self, gssapi_data):
        answer = ntlm.NTLMAuthChallengeResponse()
        answer.fromString(base64.b64decode(gssapi_data))
        user = answer["user_name"].decode("utf-16le")
        domain = answer["domain_name"].decode("utf-16le")
        key = ntlm.NTOWFv2(user, self.password, domain)
        response = answer["ntlm"]
        proof, blob = response[:16], response[16:]
        self.answer_verified = (user == self.user and
                                hmac.new(key, self.challenge + blob, "md5").digest() == proof)
        session_base_key = hmac.new(key, proof, "md5").digest()
        exported = answer["session_key"]
        self.key = ntlm.ARC4.new(session_base_key).decrypt(exported) if exported else session_base_key
        return self.answer_verified

    def check_signature(self, message, authorization):
        """The request's signature over its MS-SIPAE buffer, as impacket computes it."""
        method = message.split(" ", 1)[0]
        cseq = header(message, "CSeq").split()
        source = header(message, "From")
        target = header(message, "To")
        items = [parameter(authorization, "crand"), parameter(authorization, "cnum"), REALM, TARGET,
                 header(message, "Call-ID"), cseq[0], cseq[1], uri_of(source), tag_of(source), uri_of(target),
                 tag_of(target), "", "", header(message, "Expires")]
        buffer = "<NTLM>" + "".join(f"<{item}>" for item in items)
        signature = bytes.fromhex(parameter(authorization, "response"))
        expected = ntlm.MAC(self.flags & ~ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY,
                            ntlm.ARC4.new(self.key).encrypt, self.key, 100, buffer.encode())
        verified = signature[:4] == b"\x01\x00\x00\x00" and signature[8:16] == expected.getData()[8:16]
        self.signatures.append((method, verified))
        return verified


def configuration():
    return ('<?xml version="1.0" encoding="utf-8"?><provisionGroupList xmlns="http://schemas.microsoft.com/'
            '2006/09/sip/provisiongrouplist-notification"><provisionGroup name="ServerConfiguration">'
            f"<absInternalServerUrl>https://127.0.0.1/abs</absInternalServerUrl>"
            f"<mrasUri>sip:mras@127.0.0.1:{SERVER_PORT};gruu;opaque=srvr:MRAS</mrasUri>"
            f"<ucLocationProfile>sip:101@127.0.0.1;opaque=lp</ucLocationProfile>"
            f"<voiceMailUri>sip:101@127.0.0.1;opaque=app:voicemail</voiceMailUri>"
            "</provisionGroup></provisionGroupList>")


def credentials(relay):
    relays = "" if relay is None else (
        f"<mediaRelayList><mediaRelay><location>internet</location><hostName>relay</hostName>"
        f"<directIPAddress>{relay[0]}</directIPAddress><udpPort>{relay[1]}</udpPort></mediaRelay>"
        "</mediaRelayList>")
    user = base64.b64encode(RELAY_USER.encode()).decode()
    password = base64.b64encode(RELAY_PASSWORD.encode()).decode()
    return ('<?xml version="1.0"?><response xmlns="http://schemas.microsoft.com/2006/09/sip/mrasp" '
            'requestID="1" version="1.0" serverVersion="2" to="x" from="y" reasonPhrase="OK">'
            '<credentialsResponse credentialsRequestID="1"><credentials>'
            f"<username>{user}</username><password>{password}</password><duration>480</duration>"
            f"</credentials>{relays}</credentialsResponse></response>")


LOCATION_PROFILE = ("<LocationProfileDescription><Name>test</Name><Rule><Pattern>^(\\d{3})$</Pattern>"
                    "<Translation>+4930555$1</Translation></Rule></LocationProfileDescription>")


class OcsServer:
    def __init__(self, user, password, relay=None, far_end=None):
        self.ntlm = NtlmServer(user, password)
        self.relay = relay
        self.far_end = far_end  # the RTP address that the INVITE's answer names
        self.far_end_candidates = []  # and its candidate lines, after "a=candidate:"
        # NTLM signs only what goes over a connection: the identity's outbound proxy names TCP.
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", SERVER_PORT))
        self.listener.listen()
        self.requests = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def received(self, method=None, content=None):
        with self._lock:
            return [m for m in self.requests
                    if (method is None or m.startswith(method + " ")) and
                    (content is None or content in header(m, "Content-Type") + header(m, "Event"))]

    def close(self):
        self._stop.set()
        self._thread.join()
        self.listener.close()

    def _serve(self):
        connections = {}  # socket: bytes not yet framed
        while not self._stop.is_set():
            ready, _, _ = select.select([self.listener, *connections], [], [], 0.1)
            for each in ready:
                if each is self.listener:
                    connections[self.listener.accept()[0]] = b""
                    continue
                data = each.recv(65536)
                if not data:
                    del connections[each]
                    each.close()
                    continue
                connections[each] += data
                while True:
                    message, connections[each] = self._frame(connections[each])
                    if message is None:
                        break
                    self._take(message, each)
        for each in connections:
            each.close()

    @staticmethod
    def _frame(buffer):
        """The first whole message of the stream, and what follows it."""
        buffer = buffer.lstrip(b"\r\n")
        end = buffer.find(b"\r\n\r\n")
        if end < 0:
            return None, buffer
        length = re.search(rb"^(?:Content-Length|l):\s*(\d+)", buffer[:end], re.MULTILINE | re.IGNORECASE)
        total = end + 4 + (int(length.group(1)) if length else 0)
        if len(buffer) < total:
            return None, buffer
        return buffer[:total].decode(errors="replace"), buffer[total:]

    def _take(self, message, connection):
        if message.startswith("SIP/2.0"):
            return
        with self._lock:
            self.requests.append(message)
        answer = self._answer(message)
        if answer:
            connection.sendall(answer.encode())

    def _reply(self, request, status, reason, extra="", body="", content_type=""):
        lines = [f"SIP/2.0 {status} {reason}"]
        for name in ("Via", "From", "Call-ID", "CSeq"):
            lines.append(f"{name}: {header(request, name)}")
        to = header(request, "To")
        lines.append(f"To: {to}" + ("" if "tag=" in to else ";tag=srv1"))
        if content_type:
            lines.append(f"Content-Type: {content_type}")
        reply = "\r\n".join(lines) + "\r\n" + extra
        return reply + f"Content-Length: {len(body.encode())}\r\n\r\n{body}"

    def _answer(self, request):
        method = request.split(" ", 1)[0]
        authorization = header(request, "Authorization")
        if method == "REGISTER":
            return self._register(request, authorization)
        if method == "ACK":
            return None
        if authorization and "crand" in authorization:
            self.ntlm.check_signature(request, authorization)
        content = header(request, "Content-Type")
        if method == "SUBSCRIBE" and "provisioning" in content:
            return self._reply(request, 200, "OK", body=configuration(),
                               content_type="application/vnd-microsoft-roaming-provisioning-v2+xml")
        if method == "SUBSCRIBE":
            return self._reply(request, 200, "OK", "Expires: 1200\r\n", body='<roamingData xmlns="x"/>',
                               content_type="application/vnd-microsoft-roaming-self+xml")
        if method == "SERVICE" and "media-relay" in content:
            return self._reply(request, 200, "OK", body=credentials(self.relay),
                               content_type="application/msrtc-media-relay-auth+xml")
        if method == "SERVICE":
            return self._reply(request, 200, "OK", body=LOCATION_PROFILE,
                               content_type="application/ms-location-profile-definition+xml")
        if method == "INVITE" and self.far_end:
            host, port = self.far_end
            body = (f"v=0\r\no=- 1 1 IN IP4 {host}\r\ns=-\r\nc=IN IP4 {host}\r\nt=0 0\r\n"
                    f"m=audio {port} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" +
                    "".join(f"a=candidate:{line}\r\n" for line in self.far_end_candidates))
            return self._reply(request, 200, "OK", f"Contact: <sip:far@127.0.0.1:{SERVER_PORT};transport=tcp>\r\n", body,
                               "application/sdp")
        return self._reply(request, 200, "OK")

    def _register(self, request, authorization):
        if not authorization:
            return self._reply(request, 401, "Unauthorized",
                               f'WWW-Authenticate: NTLM realm="{REALM}", targetname="{TARGET}", version=3\r\n')
        data = parameter(authorization, "gssapi-data")
        if not data:
            return self._reply(request, 401, "Unauthorized",
                               f'WWW-Authenticate: NTLM opaque="1a2b3c4d", gssapi-data="{self.ntlm.challenge_message()}", '
                               f'targetname="{TARGET}", realm="{REALM}", version=3\r\n')
        if "crand" not in authorization and not self.ntlm.take_answer(data):
            return self._reply(request, 403, "Forbidden")
        if "crand" in authorization:
            self.ntlm.check_signature(request, authorization)
        contact = header(request, "Contact")
        return self._reply(request, 200, "OK", f"Contact: {contact};expires=3600\r\n")


def stun(kind, transaction, attributes):
    body = b"".join(struct.pack(">HH", t, len(v)) + v for t, v in attributes)
    return struct.pack(">HH", kind, len(body)) + transaction + body


def stun_attributes(data):
    found, at = {}, 20
    while at + 4 <= len(data):
        kind, length = struct.unpack(">HH", data[at:at + 4])
        found[kind] = data[at + 4:at + 4 + length]
        at += 4 + length
    return found


def address_value(host, port):
    return struct.pack(">BBH", 0, 1, port) + socket.inet_aton(host)


class ScriptedRelay:
    """The media relay: "allocating" answers as an OCS relay does, "silent" drops everything. Every
    datagram both ways is kept, for a capture."""

    def __init__(self, mode="allocating"):
        self.mode = mode
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", RELAY_PORT))
        self.address = self.socket.getsockname()
        self.datagrams = []  # (from, to, bytes)
        self.verified = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        self._stop.set()
        self._thread.join()
        self.socket.close()

    def _send(self, data, peer):
        self.datagrams.append((self.address, peer, data))
        self.socket.sendto(data, peer)

    def _serve(self):
        self.socket.settimeout(0.1)
        next_port = 50000
        while not self._stop.is_set():
            try:
                data, peer = self.socket.recvfrom(65536)
            except socket.timeout:
                continue
            self.datagrams.append((peer, self.address, data))
            if self.mode == "silent" or len(data) < 20 or struct.unpack(">H", data[:2])[0] != 0x0003:
                continue
            transaction, attributes = data[4:20], stun_attributes(data)
            if 0x000D in attributes:  # the release
                continue
            if 0x0008 not in attributes:
                self._send(stun(0x0113, transaction, [(0x0009, b"\x00\x00\x04\x01Unauthorized"),
                                                      (0x0014, b"n0nce"), (0x0015, b'"relay.test"')]), peer)
                continue
            key = hashlib.md5(f"{RELAY_USER}:relay.test:{RELAY_PASSWORD}".encode()).digest()
            signed = data[:-24]
            padded = signed + bytes((64 - len(signed) % 64) % 64)
            self.verified.append(hmac.new(key, padded, "sha1").digest() == attributes[0x0008])
            mapped = address_value("127.0.0.1", next_port)
            xor = bytes(a ^ b for a, b in zip(address_value(*peer), b"\x00\x00" + transaction[:2] + transaction[:4]))
            self._send(stun(0x0103, transaction, [(0x000F, COOKIE), (0x0001, mapped), (0x0020, xor),
                                                  (0x8050, bytes(20) + struct.pack(">I", 1))]), peer)
            next_port += 1
