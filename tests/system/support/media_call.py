"""voxpipe on the simulated board, steered as callhub steers it, with calls to RTP peers."""

import pytest

from .audio import read_wav
from .board import Board, connect, start_voxpipe
from .media_link import (CMD_PORT_READY, CMD_SETUP_DEVICE, CMD_SETUP_PORT, CMD_SETUP_RTP, TLV_CALL, TLV_CALL_ID,
                         TLV_CODEC_MAP, TLV_RTCP, TLV_RTCP_ADDRESS, TLV_RTP, TLV_RTP_ADDRESS, TLV_SEND_CODEC,
                         TLV_TDM_SLOT, address, short, unit)
from .rtp_peer import RtpPeer

PCMU = 1


class Media:
    """voxpipe on the simulated board, steered as callhub steers it."""

    def __init__(self, processes, folder):
        self.folder = folder
        self.processes = processes
        self.board = Board(processes, folder)
        self.voxpipe = start_voxpipe(processes, folder, board=self.board)
        self.link = connect(self.voxpipe)
        self.peers = []

    def open_ports(self, call, call_id=b""):
        self.link.send(CMD_SETUP_PORT, short(TLV_CALL, call), *([unit(TLV_CALL_ID, call_id)] if call_id else []))
        ready = self.link.expect(CMD_PORT_READY)
        assert ready.short(TLV_CALL) == call
        assert ready.short(TLV_RTP) % 2 == 0 and ready.short(TLV_RTCP) == ready.short(TLV_RTP) + 1
        return ready.short(TLV_RTP)

    def call_with_peer(self, call, slot, *extra, call_id=b""):
        """A PCMU call between a new peer and the slot. Returns the peer and the call's RTP address."""
        peer = RtpPeer()
        self.peers.append(peer)
        return peer, self.call_to(call, slot, peer.address, *extra, call_id=call_id)

    def call_to(self, call, slot, peer_address, *extra, call_id=b""):
        """A PCMU call between the slot and a peer at this RTP address, whose RTCP is on the next port.
        Returns voxpipe's RTP address for the call."""
        port = self.open_ports(call, call_id)
        host, peer_port = peer_address
        # The send codec is [payload type, codec], the map entries [codec, payload type].
        self.link.send(CMD_SETUP_RTP, short(TLV_CALL, call), address(TLV_RTP_ADDRESS, host, peer_port),
                       address(TLV_RTCP_ADDRESS, host, peer_port + 1), unit(TLV_SEND_CODEC, bytes([0, PCMU])),
                       unit(TLV_CODEC_MAP, bytes([PCMU, 0])), *extra)
        self.link.send(CMD_SETUP_DEVICE, short(TLV_CALL, call), short(TLV_TDM_SLOT, slot))
        return ("127.0.0.1", port)

    def record(self, slot, frames):
        path = self.folder / f"slot{slot}-{len(list(self.folder.glob('*.wav')))}.wav"
        self.board.run(f"slot-record {slot} {path} {frames}", "recording")
        self.board.process.expect(rf"slot {slot}: recorded {path} \({frames} frames\)")
        return read_wav(path)

    def close(self):
        for peer in self.peers:
            peer.close()


@pytest.fixture
def media(processes, tmp_path):
    started = Media(processes, tmp_path)
    yield started
    started.close()
