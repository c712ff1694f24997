"""A private Kamailio registrar with Digest authentication, and the base station set up with identities that
register with it. The subscribers are written into the registrar's configuration at test time."""

from pathlib import Path

from .processes import PEERS
from .sip_peer import wait_for_udp_port

REGISTRAR_PORT = 5060
LIBRARIES = PEERS / "usr/lib/x86_64-linux-gnu/kamailio"  # its own, beside the modules
MODULES = LIBRARIES / "modules"

CONFIG = """#!KAMAILIO
debug=2
log_stderror=yes
children=2
tcp_children=2
listen=udp:127.0.0.1:{port}
listen=tcp:127.0.0.1:{port}
mpath="{modules}"

loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
loadmodule "xlog.so"

modparam("registrar", "min_expires", 1)

request_route {{
    if (!mf_process_maxfwd_header("10")) {{ sl_send_reply("483", "Too Many Hops"); exit; }}
    if (!is_method("REGISTER")) {{ sl_send_reply("405", "Method Not Allowed"); exit; }}
    route(PASSWORD);
    if (!pv_www_authenticate("$td", "$var(password)", "0")) {{
        xlog("L_NOTICE", "CHALLENGED $fU\\n");
        www_challenge("$td", "0");
        exit;
    }}
    if (!save("location")) {{ sl_reply_error(); exit; }}
    xlog("L_NOTICE", "REGISTERED $fU $pr expires=$hdr(Expires)\\n");
}}

route[PASSWORD] {{
    $var(password) = "";
{passwords}
}}
"""


def write_config(folder, subscribers, port=REGISTRAR_PORT):
    """subscribers: user name -> password."""
    passwords = "\n".join(f'    if ($fU == "{user}") $var(password) = "{password}";'
                          for user, password in subscribers.items())
    path = Path(folder) / "kamailio.cfg"
    path.write_text(CONFIG.format(port=port, modules=MODULES, passwords=passwords))
    return path


def start_registrar(processes, folder, subscribers):
    config = write_config(folder, subscribers)
    runtime = Path(folder) / "kamailio-run"
    runtime.mkdir(exist_ok=True)
    registrar = processes.start("kamailio", "-DD", "-E", "-f", config, "-Y", runtime, "-w", runtime,
                                env={"LD_LIBRARY_PATH": str(LIBRARIES)})
    wait_for_udp_port(REGISTRAR_PORT)
    return registrar


def identity_settings(identities):
    """Setting lines for the identities 1-9: each a dict of setting name to value."""
    lines = []
    for number, values in identities.items():
        for name, value in values.items():
            lines.append(f'<{name} idx="{number}">{value}</{name}>')
    return "".join(lines)


def start_base(processes, folder, media_port, identities, extra=""):
    """callhub in a persistent folder of its own, with its identities in its settings file."""
    state = Path(folder) / "nv"
    state.mkdir(exist_ok=True)
    (state / "mac.txt").write_text("02:56:4B:12:34:56\n")
    (state / "rfpi.txt").write_text("0123456789\n")  # past the factory: the provisioning server is ours
    (state / "settings.xml").write_text(
        # The first provisioning pass starts the identities; a server that refuses at once ends it at once.
        '<?xml version="1.0"?>\n<settings><phone-settings><pnp_delay>1</pnp_delay>'
        "<setting_server>http://127.0.0.1:9/</setting_server>"
        f"{identity_settings(identities)}{extra}</phone-settings></settings>\n")
    return processes.start("callhub", "--log", "9", "--media-port", media_port, cwd=state)


def subscriber(user, password, transport="udp", expiry=3600):
    values = {"user_active": "true", "user_name": user, "user_host": "127.0.0.1", "user_pass": password,
              "user_expiry": expiry}
    if transport != "udp":
        values["user_outbound"] = f"sip:127.0.0.1:{REGISTRAR_PORT};transport={transport}"
    return values
