"""A private Kamailio registrar with Digest authentication, and the base station set up with identities that
register with it. The subscribers are written into the registrar's configuration at test time."""

from pathlib import Path

from .base_station import RFPI, settings_xml, state_folder
from .processes import PEERS
from .sip_peer import wait_for_udp_port

REGISTRAR_PORT = 5060
LIBRARIES = PEERS / "usr/lib/x86_64-linux-gnu/kamailio"  # its own, beside the modules
MODULES = LIBRARIES / "modules"
# What the registrar needs; the PBX adds its own.
LOADED = ("tm", "sl", "pv", "maxfwd", "textops", "siputils", "usrloc", "registrar", "auth", "xlog")


def loadmodules(*extra):
    return "\n".join(f'loadmodule "{module}.so"' for module in LOADED + extra)


CONFIG = """#!KAMAILIO
debug=2
log_stderror=yes
children=2
tcp_children=2
{listen}
mpath="{modules}"

{loadmodules}

modparam("registrar", "min_expires", {min_expires})
modparam("registrar", "min_expires_mode", 1)  # 423 rather than a silent raise
modparam("auth", "nonce_expire", {nonce_expire})

request_route {{
    if (!mf_process_maxfwd_header("10")) {{ sl_send_reply("483", "Too Many Hops"); exit; }}
    if (!is_method("REGISTER")) {{ sl_send_reply("405", "Method Not Allowed"); exit; }}
    route(PASSWORD);
    if (search("^f: ")) xlog("L_NOTICE", "COMPACT $fU\\n");
    if (!pv_www_authenticate("$td", "$var(password)", "0")) {{
        xlog("L_NOTICE", "CHALLENGED $fU\\n");
        www_challenge("$td", "0");
        exit;
    }}
    if (!save("location")) {{
        xlog("L_NOTICE", "NOT SAVED $fU expires=$hdr(Expires)\\n");
        sl_reply_error();
        exit;
    }}
    xlog("L_NOTICE", "REGISTERED $fU $pr expires=$hdr(Expires) from $si\\n");
}}

route[PASSWORD] {{
    $var(password) = "";
{passwords}
}}
"""


def password_lines(accounts):
    """The lines of route[PASSWORD] that give each user of `accounts` (user -> password) its password."""
    return "\n".join(f'    if ($fU == "{user}") $var(password) = "{password}";'
                     for user, password in accounts.items())


def write_config(folder, subscribers, port=REGISTRAR_PORT, addresses=("127.0.0.1",), min_expires=1,
                 nonce_expire=300):
    """subscribers: user name -> password. Kamailio listens on UDP and TCP at each address."""
    listen = "\n".join(f"listen={protocol}:{address}:{port}"
                       for address in addresses for protocol in ("udp", "tcp"))
    path = Path(folder) / "kamailio.cfg"
    path.write_text(CONFIG.format(listen=listen, modules=MODULES, loadmodules=loadmodules(),
                                  passwords=password_lines(subscribers),
                                  min_expires=min_expires, nonce_expire=nonce_expire))
    return path


def start_kamailio(starter, config):
    """Kamailio in the foreground with the configuration file `config`, its runtime files in a folder beside
    it. starter: what starts it where it must run, the test's processes or a port of the test's network."""
    runtime = config.parent / f"{config.stem}-run"
    runtime.mkdir(exist_ok=True)
    return starter.start("kamailio", "-DD", "-E", "-f", config, "-Y", runtime, "-w", runtime,
                         env={"LD_LIBRARY_PATH": str(LIBRARIES)})


def start_registrar(processes, folder, subscribers, **options):
    """options: those of write_config."""
    registrar = start_kamailio(processes, write_config(folder, subscribers, **options))
    wait_for_udp_port(REGISTRAR_PORT)
    return registrar


def identity_settings(identities):
    """Setting lines for the identities 1-9: each a dict of setting name to value."""
    lines = []
    for number, values in identities.items():
        for name, value in values.items():
            lines.append(f'<{name} idx="{number}">{value}</{name}>')
    return "".join(lines)


def start_base(processes, folder, media_port, identities, extra="", env=None):
    """callhub in a persistent folder of its own, with its identities in its settings file. `env`: more of its
    environment, such as the interface that it is given."""
    state = state_folder(Path(folder), {"rfpi.txt": RFPI,
                                        "settings.xml": settings_xml(identity_settings(identities), extra)})
    return processes.start("callhub", "--log", "9", "--media-port", media_port, cwd=state, env=env or {})


def subscriber(user, password, transport="udp", expiry=3600, host="127.0.0.1"):
    values = {"user_active": "true", "user_name": user, "user_host": host, "user_pass": password,
              "user_expiry": expiry}
    if transport != "udp":
        values["user_outbound"] = f"sip:{host}:{REGISTRAR_PORT};transport={transport}"
    return values
