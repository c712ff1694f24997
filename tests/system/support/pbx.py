"""A private Kamailio that registers the base station's identities with Digest authentication and routes
calls between them, and a base station whose handsets 1 and 2 are paired and own the numbers 101 and 102."""

from pathlib import Path

from .base_station import RFPI, BaseStation, OnBaseStation, settings_xml
from .registrar import MODULES, identity_settings, loadmodules, password_lines, start_kamailio
from .sip_peer import wait_for_udp_port
from .waiting import wait_for

PBX_PORT = 5060
NUMBERS = {1: ("101", "secret-101", "027A4D1001"), 2: ("102", "secret-102", "027A4D1002")}
# A third handset, for transfers and conferences among handsets.
THREE_NUMBERS = {**NUMBERS, 3: ("103", "secret-103", "027A4D1003")}

CONFIG = """#!KAMAILIO
debug=2
log_stderror=yes
children={children}
listen=udp:127.0.0.1:{port}
mpath="{modules}"

{loadmodules}

modparam("registrar", "min_expires", {min_expires})

request_route {{
    if (!mf_process_maxfwd_header("10")) {{ sl_send_reply("483", "Too Many Hops"); exit; }}
    if (has_totag()) {{
        if (loose_route() || is_method("ACK")) {{ t_relay(); exit; }}
        sl_send_reply("404", "Not here");
        exit;
    }}
    if (is_method("CANCEL")) {{ if (t_check_trans()) t_relay(); exit; }}
    route(PASSWORD);
    if (is_method("REGISTER")) {{
        if (!pv_www_authenticate("$td", "$var(password)", "0")) {{ www_challenge("$td", "0"); exit; }}
        save("location");
        xlog("L_NOTICE", "REGISTERED $fU\\n");
        exit;
    }}
{invite_challenge}
{invite_log}
    if (!lookup("location")) {{ sl_send_reply("404", "Not Found"); exit; }}
    record_route();
    xlog("L_NOTICE", "ROUTED $rm $fU -> $rU\\n");
    t_relay();
}}

route[PASSWORD] {{
    $var(password) = "";
{passwords}
}}
"""


# What an office PBX adds: a new INVITE must prove its caller with Digest authentication too.
INVITE_CHALLENGE = """    if (is_method("INVITE")) {
        if (!pv_proxy_authenticate("$fd", "$var(password)", "0")) {
            xlog("L_NOTICE", "CHALLENGED $fU\\n");
            proxy_challenge("$fd", "0");
            exit;
        }
        consume_credentials();
    }"""


# Each INVITE's body in the PBX's log, for a test that must know the keys that an SDP offered.
INVITE_LOG = """    if (is_method("INVITE")) { xlog("L_NOTICE", "INVITE BODY $rb\\n"); }"""


def kamailio_config(accounts=None, port=PBX_PORT, min_expires=60, challenge_invites=False, children=2,
                    log_invites=False):
    """The PBX's configuration. accounts: user and password of each account, the handsets' numbers when
    None. min_expires: the shortest registration that the PBX grants, in seconds (Kamailio's default: 60)."""
    if accounts is None:
        accounts = {user: password for user, password, _ in THREE_NUMBERS.values()}
    return CONFIG.format(port=port, modules=MODULES, loadmodules=loadmodules("rr"),
                         passwords=password_lines(accounts),
                         min_expires=min_expires, children=children,
                         invite_challenge=INVITE_CHALLENGE if challenge_invites else "",
                         invite_log=INVITE_LOG if log_invites else "")


def start_pbx(processes, folder, port=PBX_PORT, min_expires=60, accounts=None, challenge_invites=False,
              children=2, log_invites=False):
    config = Path(folder) / "pbx.cfg"
    config.write_text(kamailio_config(accounts, port, min_expires, challenge_invites, children, log_invites))
    pbx = start_kamailio(processes, config)
    wait_for_udp_port(port)
    return pbx


def wait_for_registered(pbx, *users):
    """Waits until the PBX has registered each user, in any order: its children answer side by side."""
    wait_for(lambda: all(f"REGISTERED {user}\n" in pbx.output for user in users), f"{', '.join(users)} to register")


def settings(port=PBX_PORT, numbers=NUMBERS, extra=""):
    return settings_xml(extra, identity_settings({
        index: {"user_active": "true", "user_name": user, "user_host": f"127.0.0.1:{port}", "user_pass": password,
                "user_ipui": ipui}
        for index, (user, password, ipui) in numbers.items()}))


class PairedBase(OnBaseStation):
    """callhub, voxpipe and simboard, with handsets 1 and 2 paired and registered as 101 and 102 (or those of
    the numbers given), and further settings as XML elements."""

    def __init__(self, processes, folder, pbx, numbers=NUMBERS, extra=""):
        self.base = BaseStation(processes, folder, {"settings.xml": settings(numbers=numbers, extra=extra),
                                                    "rfpi.txt": RFPI})
        for handset in numbers:
            self.base.console(f"pair {handset}", f"^handset {handset}: registered")
        wait_for_registered(pbx, *(user for user, _, _ in numbers.values()))
        for handset, (_, _, ipui) in numbers.items():
            self.base.knows_handset(handset, ipui)

    def all_show(self, *lines):
        """Waits until the handsets have printed each of the lines, in any order."""
        wait_for(lambda: all(f"\n{line}\n" in "\n" + self.base.board.process.output for line in lines),
                 " and ".join(lines))
