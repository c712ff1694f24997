"""A directory server (slapd, unpacked under build/peers, run in the foreground) with a few people, and
ldapsearch to ask it the same questions as callhub does."""

import subprocess

from .processes import PEERS, find_program, port_is_open
from .waiting import wait_for

DIRECTORY_PORT = 3890
BASE = "dc=example,dc=org"
ADMIN = "cn=admin," + BASE
PASSWORD = "directory secret"
LIBRARIES = {"LD_LIBRARY_PATH": str(PEERS / "usr/lib/x86_64-linux-gnu")}

PEOPLE = [
    # cn, sn, telephoneNumber values, mobile values
    ("Alice Adams", "Adams", ["+49 30 1111"], ["+49 170 2222"]),
    ("Bob Brown", "Brown", ["123", "456"], []),
    ("Carol Clark", "Clark", ["+49301234"], []),
    ("Dave Dial", "Dial", [], ["0170 9999"]),
]


def _ldif():
    lines = [f"dn: {BASE}", "objectClass: dcObject", "objectClass: organization", "o: Example", "dc: example", "",
             f"dn: ou=empty,{BASE}", "objectClass: organizationalUnit", "ou: empty", ""]
    for cn, sn, phones, mobiles in PEOPLE:
        lines += [f"dn: cn={cn},{BASE}", "objectClass: inetOrgPerson", f"cn: {cn}", f"sn: {sn}"]
        lines += [f"telephoneNumber: {p}" for p in phones] + [f"mobile: {m}" for m in mobiles] + [""]
    return "\n".join(lines) + "\n"


class DirectoryServer:
    def __init__(self, processes, folder, port=DIRECTORY_PORT):
        self.port = port
        folder.mkdir(parents=True, exist_ok=True)
        database = folder / "db"
        database.mkdir()
        schema = PEERS / "etc/ldap/schema"
        config = folder / "slapd.conf"
        config.write_text(
            "".join(f"include {schema / name}.schema\n" for name in ("core", "cosine", "inetorgperson")) +
            f"modulepath {PEERS / 'usr/lib/ldap'}\nmoduleload back_mdb\npidfile {folder / 'slapd.pid'}\n"
            f"database mdb\nsuffix \"{BASE}\"\nrootdn \"{ADMIN}\"\nrootpw \"{PASSWORD}\"\n"
            f"directory {database}\n")
        people = folder / "people.ldif"
        people.write_text(_ldif())
        subprocess.run([find_program("slapadd"), "-f", config, "-l", people], check=True, env=LIBRARIES,
                       capture_output=True, timeout=30)
        self.process = processes.start("slapd", "-d", "0", "-h", f"ldap://127.0.0.1:{port}/", "-f", config,
                                       env=LIBRARIES)
        wait_for(lambda: port_is_open(port, "tcp"), "slapd to listen")

    def stop(self):
        self.process.stop()

    def search(self, search_filter, *attributes, base=BASE, password=PASSWORD):
        """The entries that ldapsearch finds: one dict of attribute lists for each."""
        result = subprocess.run(
            ["ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", f"ldap://127.0.0.1:{self.port}/", "-D",
             ADMIN, "-w", password, "-b", base, search_filter, *attributes], capture_output=True, text=True,
            timeout=30)
        entries = []
        for block in result.stdout.strip().split("\n\n"):
            if not block.strip():
                continue
            entry = {}
            for line in block.splitlines()[1:]:
                name, _, value = line.partition(": ")
                entry.setdefault(name, []).append(value)
            entries.append(entry)
        return result.returncode, entries
