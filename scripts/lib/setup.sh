# What the scripts share: installing what is missing, and building. Sourced, never run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
peers=$root/build/peers

step() { printf '== %s\n' "$*" >&2; }
fail() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }

can_be_root() { [ "$(id -u)" = 0 ] || command -v sudo >/dev/null; }

as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600 "$@" >&2 </dev/null; }

update_package_lists() {
    if [ -z "${lists_updated:-}" ] && can_be_root; then
        apt_get update || step "Going on with the package lists at hand"
    fi
    lists_updated=yes
}

install_packages() {
    command -v dpkg-query >/dev/null || fail "these scripts need Debian's package tools"
    local package missing=()
    for package; do
        dpkg-query -W -f '${db:Status-Status}\n' "$package" 2>/dev/null | grep -x installed >/dev/null ||
            missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    can_be_root || fail "missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]}) or install sudo"
    step "Installing ${missing[*]}"
    update_package_lists
    apt_get install -y --no-install-recommends "${missing[@]}"
}

# The libraries that a daemon's package depends on, from the package lists at hand.
daemon_libraries() {
    apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Depends: //p' | tr ',' '\n' |
        awk '$1 ~ /^(lib|zlib)/ { print $1 }'
}

# Installing a daemon would start it, or replace one that the machine relies on. So only its libraries are
# installed, and its own files go under build/peers.
unpack_daemon() {
    local package=$1 download=$peers/.download-$1
    [ -e "$peers/.unpacked-$package" ] && return
    step "Unpacking $package under build/peers"
    update_package_lists
    mkdir -p "$download"
    (cd "$download" && apt-get -q -o APT::Sandbox::User="$(id -un)" download "$package" >&2)
    # shellcheck disable=SC2046
    install_packages $(dpkg-deb -f "$download"/*.deb Depends | tr ',' '\n' | awk '$1 ~ /^(lib|zlib)/ { print $1 }')
    dpkg-deb -x "$download"/*.deb "$peers"
    rm -r "$download"
    touch "$peers/.unpacked-$package"
}

# Libraries of another architecture are unpacked into a folder of their own rather than installed beside the
# machine's: Debian installs both only at one version, and its security updates reach some architectures
# only. The cross compiler brings its own C and C++ libraries.
unpack_foreign() {
    local arch=$1 folder=$root/build/sysroot-$1 download=$root/build/sysroot-$1/.download package missing=()
    shift
    for package; do [ -e "$folder/.unpacked-$package" ] || missing+=("$package"); done
    [ ${#missing[@]} -gt 0 ] || return 0
    step "Unpacking ${missing[*]} ($arch) under build/sysroot-$arch"
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        as_root dpkg --add-architecture "$arch"
        lists_updated=
    fi
    update_package_lists
    rm -rf "$download" && mkdir -p "$download"
    (cd "$download" && apt-get -q -o APT::Sandbox::User="$(id -un)" download "${missing[@]/%/:$arch}" >&2)
    for package in "${missing[@]}"; do
        dpkg-deb -x "$download/${package}"_*.deb "$folder"
        touch "$folder/.unpacked-$package"
    done
    rm -r "$download"
}

# Provides the packages of the named lists in scripts/packages, all at once: a machine without root is told
# every missing package in one line, the libraries of the daemons to unpack included.
need() {
    local list entries daemon daemons packages
    entries=$(for list; do sed 's/#.*//' "$root/scripts/packages/$list.txt"; done)
    daemons=$(awk '$1 == "unpack" { print $2 }' <<<"$entries" | sort -u)
    packages=$(awk 'NF == 1 { print $1 }' <<<"$entries")
    for daemon in $daemons; do
        [ -e "$peers/.unpacked-$daemon" ] && continue
        update_package_lists
        packages+=$'\n'$(daemon_libraries "$daemon")
    done
    # shellcheck disable=SC2046
    install_packages $(sort -u <<<"$packages")
    for daemon in $daemons; do unpack_daemon "$daemon"; done
    # shellcheck disable=SC2046
    unpack_foreign mipsel $(awk '$1 == "mipsel" { print $2 }' <<<"$entries" | sort -u)
}

# build PRESET [TARGET...]
build() {
    local preset=$1
    shift
    step "Building ($preset)"
    [ -e "$root/build/$preset/build.ninja" ] || cmake -S "$root" --preset "$preset" --log-level=WARNING >&2
    cmake --build "$root/build/$preset" ${1:+--target "$@"} >&2
}

# The tests run as root of user, network and process namespaces of their own, which needs no root but the
# kernel's leave: some containers, chroots and sysctls refuse it.
check_namespaces() {
    [ -n "${namespaces_checked:-}" ] && return
    local refusal
    refusal=$(unshare --map-root-user --net --pid --fork true 2>&1) ||
        fail "the tests run in user, network and process namespaces of their own (unshare --map-root-user --net --pid), and this machine refuses them: ${refusal:-no reason given}. Allow unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1 and user.max_user_namespaces above 0), or run where a container or chroot does not forbid them."
    namespaces_checked=yes
}

# Runs a command as root of namespaces of its own: it reaches no network, and no process outlives it.
isolated() {
    check_namespaces
    unshare --map-root-user --net --pid --fork --kill-child --mount-proc \
        bash -c 'ip link set lo up; "$@"; exit' isolated "$@"
}

export PATH=$PATH:/usr/sbin:/sbin
