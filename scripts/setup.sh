#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing the
# gauge pack.  Run as root (or with sudo available); otherwise it says exactly
# which packages are missing and stops.
set -euo pipefail

packages=(
    cmake make g++ pkg-config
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

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "setup: these Debian packages are missing and this user cannot install them:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "setup: run as root: apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get update -q >/dev/null || ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; then
    echo "setup: apt-get could not install: ${missing[*]}" >&2
    exit 1
fi
