"""SRTP as libsrtp2 protects and unprotects it, reached through ctypes: an independent end for the base's
SRTP calls. A session protects the packets of one stream that we send, or unprotects those of any stream that
comes, with one master key and salt of 30 bytes and the suite AES_CM_128_HMAC_SHA1_80 or _32; an outbound
session protects RTCP as SRTCP too, with its 80-bit tag. The endpoint sends what was protected on a schedule
of its own and keeps what comes back."""

import ctypes
import ctypes.util
import threading
import time

from .udp_endpoint import LoopbackUdp

SUITE_80 = "AES_CM_128_HMAC_SHA1_80"
SUITE_32 = "AES_CM_128_HMAC_SHA1_32"
KEY_BYTES = 30
TRAILER_BYTES = 64  # room for the tag (and an MKI) that protecting appends
SRTCP_INDEX_BYTES = 4  # the E flag and the 31-bit index

# srtp_err_status_t
OK, AUTH_FAIL, REPLAY_FAIL, REPLAY_OLD = 0, 7, 9, 10
# srtp_ssrc_type_t
ANY_INBOUND, ANY_OUTBOUND = 2, 3


class CryptoPolicy(ctypes.Structure):
    _fields_ = [("cipher_type", ctypes.c_uint32), ("cipher_key_len", ctypes.c_int),
                ("auth_type", ctypes.c_uint32), ("auth_key_len", ctypes.c_int), ("auth_tag_len", ctypes.c_int),
                ("sec_serv", ctypes.c_int)]


class SsrcPolicy(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("value", ctypes.c_uint)]


class Policy(ctypes.Structure):
    """srtp_policy_t of libsrtp 2.x."""
    _fields_ = [("ssrc", SsrcPolicy), ("rtp", CryptoPolicy), ("rtcp", CryptoPolicy), ("key", ctypes.c_void_p),
                ("keys", ctypes.c_void_p), ("num_master_keys", ctypes.c_ulong),
                ("deprecated_ekt", ctypes.c_void_p), ("window_size", ctypes.c_ulong),
                ("allow_repeat_tx", ctypes.c_int), ("enc_xtn_hdr", ctypes.c_void_p),
                ("enc_xtn_hdr_count", ctypes.c_int), ("next", ctypes.c_void_p)]


_library = None
_lock = threading.Lock()


def library():
    """libsrtp2, initialised once. Missing, it fails the test."""
    global _library
    with _lock:
        if _library is None:
            name = ctypes.util.find_library("srtp2") or "libsrtp2.so.1"
            loaded = ctypes.CDLL(name)
            loaded.srtp_create.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(Policy)]
            loaded.srtp_protect.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
            loaded.srtp_unprotect.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
            loaded.srtp_protect_rtcp.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
            loaded.srtp_dealloc.argtypes = [ctypes.c_void_p]
            for setter in ("srtp_crypto_policy_set_rtp_default", "srtp_crypto_policy_set_rtcp_default",
                           "srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32"):
                getattr(loaded, setter).argtypes = [ctypes.POINTER(CryptoPolicy)]
            status = loaded.srtp_init()
            assert status == OK, f"srtp_init failed with {status}"
            _library = loaded
        return _library


class SrtpSession:
    """One direction: `outbound` protects what we send, else it unprotects what comes from any SSRC."""

    def __init__(self, key, suite, outbound):
        assert len(key) == KEY_BYTES, "a master key and salt are 30 bytes"
        assert suite in (SUITE_80, SUITE_32), suite
        srtp = library()
        self._key = ctypes.create_string_buffer(bytes(key), KEY_BYTES)
        policy = Policy()
        if suite == SUITE_80:
            srtp.srtp_crypto_policy_set_rtp_default(ctypes.byref(policy.rtp))
        else:
            srtp.srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(ctypes.byref(policy.rtp))
        srtp.srtp_crypto_policy_set_rtcp_default(ctypes.byref(policy.rtcp))
        policy.ssrc.type = ANY_OUTBOUND if outbound else ANY_INBOUND
        policy.key = ctypes.cast(self._key, ctypes.c_void_p)
        self._session = ctypes.c_void_p()
        status = srtp.srtp_create(ctypes.byref(self._session), ctypes.byref(policy))
        assert status == OK, f"srtp_create failed with {status}"

    def protect(self, packet):
        """The SRTP packet of an RTP packet."""
        buffer = ctypes.create_string_buffer(bytes(packet), len(packet) + TRAILER_BYTES)
        length = ctypes.c_int(len(packet))
        status = library().srtp_protect(self._session, buffer, ctypes.byref(length))
        assert status == OK, f"srtp_protect failed with {status}"
        return buffer.raw[:length.value]

    def protect_rtcp(self, packet):
        """The SRTCP packet of an RTCP compound (RFC 3711, 3.4): encrypted after its first 8 bytes, then the E
        flag with the SRTCP index, and the tag."""
        buffer = ctypes.create_string_buffer(bytes(packet), len(packet) + SRTCP_INDEX_BYTES + TRAILER_BYTES)
        length = ctypes.c_int(len(packet))
        status = library().srtp_protect_rtcp(self._session, buffer, ctypes.byref(length))
        assert status == OK, f"srtp_protect_rtcp failed with {status}"
        return buffer.raw[:length.value]

    def unprotect(self, packet):
        """The status (OK when it authenticated) and the RTP packet, None unless OK."""
        buffer = ctypes.create_string_buffer(bytes(packet), len(packet))
        length = ctypes.c_int(len(packet))
        status = library().srtp_unprotect(self._session, buffer, ctypes.byref(length))
        return status, (buffer.raw[:length.value] if status == OK else None)

    def close(self):
        if self._session:
            library().srtp_dealloc(self._session)
            self._session = ctypes.c_void_p()


class SrtpEndpoint(LoopbackUdp):
    """Sends datagrams at given moments and keeps what comes, with the moment each was sent and came."""

    def __init__(self):
        self.received = []  # (monotonic arrival, datagram)
        self.sent = []  # (monotonic moment of sending, what the schedule named)
        super().__init__()

    def _keep(self, datagram):
        self.received.append((time.monotonic(), datagram))

    def send_on_schedule(self, destination, schedule):
        """schedule: (monotonic moment, name, datagram) in order of their moments."""
        def run():
            for moment, name, datagram in schedule:
                if self._stopping():
                    return
                wait = moment - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                self.socket.sendto(datagram, destination)
                self.sent.append((time.monotonic(), name))

        self._send_in_background(run)

    def wait_until_sent(self, timeout):
        self._sender.join(timeout)
        assert not self._sender.is_alive(), "the schedule did not end in time"

