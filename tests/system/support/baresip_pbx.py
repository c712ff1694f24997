"""A private Kamailio for calls between the base station and baresip, as an office PBX runs: it registers
both with Digest authentication, challenges every new INVITE with 407, and stays in the dialog by
Record-Route. The base station has handsets 1-4 paired, owning the numbers 101-104; baresips take 201-209."""

from pathlib import Path

from .base_station import BaseStation
from .registrar import LIBRARIES, MODULES
from .sip_peer import wait_for_udp_port
from .waiting import wait_for

PBX_PORT = 5060
REGISTRAR = f"127.0.0.1:{PBX_PORT}"
HANDSETS = {handset: (f"10{handset}", f"secret-10{handset}", f"027A4D100{handset}") for handset in (1, 2, 3, 4)}
PEERS = {f"20{n}": f"peer-secret-20{n}" for n in range(1, 10)}

CONFIG = """#!KAMAILIO
debug=2
log_stderror=yes
children=4
listen=udp:127.0.0.1:{port}
mpath="{modules}"

loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
loadmodule "xlog.so"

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
    if (is_method("INVITE")) {{
        if (!pv_proxy_authenticate("$fd", "$var(password)", "0")) {{
            xlog("L_NOTICE", "CHALLENGED $fU\\n");
            proxy_challenge("$fd", "0");
            exit;
        }}
        consume_credentials();
    }}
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


def start_pbx(processes, folder):
    accounts = {**{user: password for user, password, _ in HANDSETS.values()}, **PEERS}
    passwords = "\n".join(f'    if ($fU == "{user}") $var(password) = "{password}";'
                          for user, password in accounts.items())
    config = Path(folder) / "pbx.cfg"
    config.write_text(CONFIG.format(port=PBX_PORT, modules=MODULES, passwords=passwords))
    runtime = Path(folder) / "pbx-run"
    runtime.mkdir(exist_ok=True)
    pbx = processes.start("kamailio", "-DD", "-E", "-f", config, "-Y", runtime, "-w", runtime,
                          env={"LD_LIBRARY_PATH": str(LIBRARIES)})
    wait_for_udp_port(PBX_PORT)
    return pbx


def settings(handsets, identity_settings):
    elements = ["<pnp_delay>1</pnp_delay>", "<setting_server>http://127.0.0.1:9/</setting_server>"]
    for index in handsets:
        user, password, ipui = HANDSETS[index]
        values = {"user_active": "true", "user_name": user, "user_host": REGISTRAR, "user_pass": password,
                  "user_ipui": ipui, **identity_settings}
        elements += [f'<{name} idx="{index}">{value}</{name}>' for name, value in values.items()]
    return ('<?xml version="1.0"?>\n<settings><phone-settings>' + "".join(elements) +
            "</phone-settings></settings>\n")


class OfficeBase:
    """callhub, voxpipe and simboard, with the handsets paired and their identities registered.
    identity_settings: setting name -> value for every identity."""

    def __init__(self, processes, folder, pbx, handsets=(1, 2), identity_settings=None):
        self.base = BaseStation(processes, folder, {"settings.xml": settings(handsets, identity_settings or {}),
                                                    "rfpi.txt": "0123456789\n"})
        self.callhub = self.base.callhub
        for handset in handsets:
            self.base.console(f"pair {handset}", f"^handset {handset}: registered")
        wait_for(lambda: all(f"REGISTERED {HANDSETS[h][0]}\n" in pbx.output for h in handsets),
                 "the identities to register")
        for handset in handsets:
            ipui = HANDSETS[handset][2]
            wait_for(lambda: f"Rx 10E10747{handset:02X}{ipui}" in self.callhub.output,
                     f"callhub to learn handset {handset}")

    def console(self, line, answer):
        return self.base.console(line, answer)

    def shows(self, pattern):
        return self.base.shows(pattern)
