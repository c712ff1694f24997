"""A private Kamailio for calls between the base station and baresip, as an office PBX runs: it registers
both with Digest authentication, challenges every new INVITE with 407, and stays in the dialog by
Record-Route. The base station has handsets 1-4 paired, owning the numbers 101-104; baresips take 201-209."""

from .base_station import RFPI, BaseStation, OnBaseStation, settings_xml
from .pbx import start_pbx as start_kamailio, wait_for_registered
from .registrar import identity_settings

PBX_PORT = 5060
REGISTRAR = f"127.0.0.1:{PBX_PORT}"
HANDSETS = {handset: (f"10{handset}", f"secret-10{handset}", f"027A4D100{handset}") for handset in (1, 2, 3, 4)}
PEERS = {f"20{n}": f"peer-secret-20{n}" for n in range(1, 10)}


def start_pbx(processes, folder):
    """The office PBX: four children, every new INVITE challenged, and each INVITE's body in its log."""
    accounts = {**{user: password for user, password, _ in HANDSETS.values()}, **PEERS}
    return start_kamailio(processes, folder, PBX_PORT, accounts=accounts, challenge_invites=True, children=4,
                          log_invites=True)


def settings(handsets, each_identity):
    identities = {}
    for index in handsets:
        user, password, ipui = HANDSETS[index]
        identities[index] = {"user_active": "true", "user_name": user, "user_host": REGISTRAR,
                             "user_pass": password, "user_ipui": ipui, **each_identity}
    return settings_xml(identity_settings(identities))


class OfficeBase(OnBaseStation):
    """callhub, voxpipe and simboard, with the handsets paired and their identities registered.
    identity_settings: setting name -> value for every identity."""

    def __init__(self, processes, folder, pbx, handsets=(1, 2), identity_settings=None):
        self.base = BaseStation(processes, folder, {"settings.xml": settings(handsets, identity_settings or {}),
                                                    "rfpi.txt": RFPI})
        self.callhub = self.base.callhub
        for handset in handsets:
            self.base.console(f"pair {handset}", f"^handset {handset}: registered")
        wait_for_registered(pbx, *(HANDSETS[handset][0] for handset in handsets))
        for handset in handsets:
            self.base.knows_handset(handset, HANDSETS[handset][2])
