#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing the
# gauge pack.  Run as root (or with sudo available); otherwise it says exactly
# which packages are missing and stops.
set -euo pipefail

packages=(
    cmake make ninja-build gcc g++ pkg-config
    ccache                                        # compiler cache, shared by every clone on the machine
    g++-mingw-w64-i686 binutils-mingw-w64-i686   # the modules' cross compiler
    libunicorn-dev                                # CPU emulator behind the bench
    libcapstone-dev python3-capstone              # decoding module code: CPU model checks
    libpng-dev libstb-dev zlib1g-dev              # PNG output; zlib for the animations
    libfreetype-dev fonts-dejavu-core hershey-fonts-data  # artwork lettering
    libgtest-dev libgmock-dev libbenchmark-dev    # unit tests and benchmarks
    libboost-dev nlohmann-json3-dev               # the bench's live page (Boost.Beast and Asio)
    chromium                                      # the live page's browser tests
    python3 python3-pefile python3-pytest         # static checks of the built files
    python3-pil                                   # the tests' reading of the PNGs the bench writes
    clang libclang-rt-14-dev                      # fuzzing and sanitizers
    lld                                           # the native programs' linker (cmake/linker.cmake)
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# Node and npm drive the live page's browser tests; whichever install the
# machine has will do, Debian's otherwise.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    sudo="none"
fi
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}" >&2
    if [ "$sudo" = none ]; then
        echo "setup: these Debian packages are missing and this user cannot install them:" >&2
        printf '  %s\n' "${missing[@]}" >&2
        echo "setup: run as root: apt-get update && apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    if ! $sudo apt-get update -q >/dev/null || ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; then
        echo "setup: apt-get could not install: ${missing[*]}" >&2
        exit 1
    fi
fi

# The second host, gaugecheck.exe, runs under Debian's 32-bit Wine: natively
# where this machine's CPU runs 32-bit code for us, and otherwise inside an
# emulated i386 PC (scripts/i386pc: a Debian i386 kernel and tree with
# wine32, booted in qemu-system-i386).  The probe tells the two apart; a
# binfmt_misc entry for qemu does not count (Wine under qemu-user takes
# minutes per start).  Either way apt learns the i386 architecture: the
# emulated PC's cache is keyed by the i386 package versions.
install_i386() {
    if [ "$sudo" = none ]; then
        echo "setup: run as root: dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends $*" >&2
        exit 1
    fi
    echo "setup: installing $* for the second host's tests" >&2
    if ! $sudo dpkg --add-architecture i386 || ! $sudo apt-get update -q >/dev/null ||
       ! $sudo apt-get install -y -q --no-install-recommends "$@" >/dev/null; then
        echo "setup: apt-get could not install $*" >&2
        exit 1
    fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
gcc -O2 -o "$probe_dir/ia32_probe" "$(dirname "$0")/ia32_probe.c"
if verdict=$("$probe_dir/ia32_probe"); then
    # about 185 MB; multiarch may bring some amd64 packages to matching versions
    installed wine32:i386 || install_i386 wine32:i386
else
    echo "setup: $verdict The second host runs in an emulated i386 PC instead." >&2
    emulated=(qemu-system-x86 mmdebstrap e2fsprogs cpio binutils)
    missing=()
    for p in "${emulated[@]}"; do installed "$p" || missing+=("$p"); done
    if [ ${#missing[@]} -gt 0 ] || ! dpkg --print-foreign-architectures | grep -qx i386; then
        install_i386 "${missing[@]}"
    fi
fi
