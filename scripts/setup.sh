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
    libcpp-httplib-dev nlohmann-json3-dev         # the bench's live page
    chromium                                      # the live page's browser tests
    python3 python3-pefile python3-pytest         # static checks of the built files
    clang libclang-rt-14-dev                      # fuzzing and sanitizers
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

# The second host, gaugecheck.exe, runs under Debian's 32-bit Wine, which
# runs only where the CPU runs 32-bit code for us: some kernels have their
# 32-bit emulation switched off, and a binfmt_misc entry for qemu would run
# Wine under emulation (minutes per start).  The probe tells these apart;
# where it says no, 32-bit Wine is not installed and its tests are skipped.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
gcc -O2 -o "$probe_dir/ia32_probe" "$(dirname "$0")/ia32_probe.c"
if ! verdict=$("$probe_dir/ia32_probe"); then
    echo "setup: $verdict setup leaves 32-bit Wine out; the tests of gaugecheck.exe under Wine will be skipped." >&2
    exit 0
fi
if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
    exit 0
fi
echo "setup: installing wine32:i386 (about 185 MB) for the second host's tests" >&2
if [ "$sudo" = none ]; then
    echo "setup: run as root: dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends wine32:i386" >&2
    exit 1
fi
if ! $sudo dpkg --add-architecture i386 || ! $sudo apt-get update -q >/dev/null ||
   ! $sudo apt-get install -y -q --no-install-recommends wine32:i386 >/dev/null; then
    echo "setup: apt-get could not install wine32:i386" >&2
    exit 1
fi
