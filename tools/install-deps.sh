#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need,
# when any is missing, and makes sure this machine runs 32-bit programs (the
# i686 Windows build runs under 32-bit Wine). Needs root for apt; prints what
# is missing otherwise.
#
# 32-bit programs: a probe (a tiny static i386 ELF) runs first. Where the
# kernel runs it, that is the route ("native"). Where it cannot (a kernel
# without IA32 emulation), binfmt_misc hands every i386 ELF to qemu-i386
# ("qemu"): Debian 13's static qemu-i386, fetched through a private apt
# configuration that leaves this machine's sources alone, or Debian 12's
# qemu-user-static where Debian 13's archive cannot be reached (correct, but
# minutes per Wine process). FERROWIN_WINE32=qemu takes the qemu route even
# where the kernel runs the probe. Either route or a failure that says why.
set -euo pipefail

packages=(
    cmake g++ make pkg-config       # the build
    libgtest-dev                    # unit tests
    clang-format                    # formatting check
    clang libclang-rt-14-dev        # clang's UBSan build and the libFuzzer targets (tools/fuzz.sh)
    libsqlite3-dev sqlite3          # the embedded database, and the benchmark baseline
    libssl-dev                      # libcrypto's SHA-256 for the load ledger
    bc                              # arithmetic in the benchmark script
    strace                          # system calls per file (bench/syscalls.sh)
    unixodbc unixodbc-dev           # the ODBC driver manager
    libsqliteodbc                   # a real ODBC driver for the tests
    postgresql odbc-postgresql      # a real server for the connection-loss tests
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64  # Windows builds
    googletest                      # GoogleTest's source, compiled for the Windows tests
    wine wine64                     # runs the x86_64 Windows tests (wine gives the command)
    wine32:i386                     # runs the i686 Windows tests and Ferrowin.exe
    nodejs                          # npm fetches SQLite's amalgamation (tools/fetch-sqlite.sh)
    dpkg-dev                        # dpkg-shlibdeps: the .deb's Depends
    systemd                         # systemd-analyze verify of the units
    man-db groff-base               # man -l of the manual page
    python3-prometheus-client       # a real Prometheus text parser for the metrics file
    logrotate                       # logrotate -d of the event file's rotation
)
# npm comes with some builds of nodejs and is a package of its own in Debian.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
root=0
[ "$(id -u)" -eq 0 ] && root=1
if [ ${#missing[@]} -gt 0 ]; then
    if [ $root -eq 0 ]; then
        echo "missing packages (run as root to install): ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    # wine32 is a package of the i386 architecture.
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- 32-bit programs ---
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/ferrowin-i386
qemu_home=/var/cache/ferrowin-qemu
route_fail() {
    echo "32-bit programs: cannot run them here: $*" >&2
    echo "  (the i686 Windows tests and Ferrowin.exe need 32-bit Wine)" >&2
    exit 1
}

# Exits with 42 through the i386 exit system call; 52 + 32 + 11 bytes.
probe=$(mktemp "${TMPDIR:-/tmp}/ferrowin-probe32-XXXXXX")
trap 'rm -f "$probe"' EXIT
printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5f\x00\x00\x00\x5f\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\x31\xdb\xb3\x2a\xb8\x01\x00\x00\x00\xcd\x80' >"$probe"
chmod 755 "$probe"
runs32() {
    local code=0
    "$probe" 2>/dev/null || code=$?
    [ "$code" -eq 42 ]
}

# Debian 13's qemu-user (static binaries) into $qemu_home, through an apt
# configuration of its own: its own source list, lists and cache.
qemu_from_debian13() {
    local apt=$qemu_home/apt opts
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
        >"$apt/sources.list"
    opts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=$apt/sources.list.d"
        -o "Dir::State::lists=$apt/lists" -o "Dir::Cache=$apt/cache"
        -o APT::Architectures=amd64 -o APT::Sandbox::User=root)
    timeout 300 apt-get "${opts[@]}" -qq update || return 1
    rm -f "$apt"/qemu-user_*.deb
    (cd "$apt" && timeout 600 apt-get "${opts[@]}" -qq download qemu-user) || return 1
    rm -rf "$apt/unpacked"
    dpkg-deb -x "$apt"/qemu-user_*.deb "$apt/unpacked" || return 1
    install -m 755 "$apt/unpacked/usr/bin/qemu-i386" "$qemu_home/qemu-i386"
    rm -rf "$apt/unpacked" "$apt"/qemu-user_*.deb
}

# binfmt_misc's entry for i386 ELF files (executables and shared objects),
# with F: the kernel opens qemu-i386 now, so it works in any mount namespace.
register_qemu() {  # qemu-i386 binary
    [ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" ||
        route_fail "binfmt_misc cannot be mounted"
    [ -f "$entry" ] && echo -1 >"$entry"
    printf '%s' ':ferrowin-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$1"':F' \
        >"$binfmt/register" || route_fail "binfmt_misc refused the qemu-i386 entry"
}

setup_qemu() {
    [ $root -eq 1 ] || route_fail "the kernel does not run i386 programs, and setting up qemu-i386 needs root"
    local qemu=$qemu_home/qemu-i386
    mkdir -p "$qemu_home"
    if [ ! -x "$qemu" ]; then
        echo "32-bit programs: fetching Debian 13's qemu-user (private apt configuration)"
        if ! qemu_from_debian13; then
            echo "32-bit programs: Debian 13's archive is not reachable; Debian 12's qemu-user-static" \
                "instead (minutes per Wine process)" >&2
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
                qemu-user-static || route_fail "qemu-user-static cannot be installed"
            qemu=/usr/bin/qemu-i386-static
        fi
    fi
    [ -x "$qemu" ] || route_fail "no qemu-i386 at $qemu"
    register_qemu "$qemu"
    runs32 || route_fail "the probe does not run through $qemu either"
    echo "32-bit programs: qemu route ($("$qemu" --version | head -n 1), binfmt_misc $entry)"
}

if [ "${FERROWIN_WINE32:-}" = qemu ]; then
    echo "32-bit programs: FERROWIN_WINE32=qemu forces the qemu route"
    setup_qemu
    exit 0
fi
# Our own qemu entry (from a forced run) stands aside, so that the probe
# asks the kernel itself.
if [ -f "$entry" ] && grep -qx enabled "$entry"; then
    [ $root -eq 1 ] || route_fail "$entry is enabled, and only root can set it aside"
    echo 0 >"$entry"
fi
if runs32; then
    echo "32-bit programs: native route (the kernel runs i386 programs)"
    exit 0
fi
echo "32-bit programs: the kernel does not run the i386 probe ($(uname -r))"
setup_qemu
