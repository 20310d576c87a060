#!/usr/bin/env bash
# Builds the emulated i386 PC that runs the second host (gaugecheck.exe
# under 32-bit Wine) on machines whose CPU runs no 32-bit code: a Debian 12
# i386 kernel, an initramfs of our own (scripts/i386pc/init), a root disk
# with wine32, and a disk with a ready Wine prefix.  No i386 code runs on
# this machine: mmdebstrap only unpacks the packages, and the prefix is made
# by Wine inside the PC, at its first boot.
#
# The result is cached outside the checkout, in a folder keyed by this
# script, the init and the versions of the packages it takes, so a fresh
# clone on the same machine reuses it and a new package version builds it
# anew.  Prints the folder on standard output; everything else goes to
# standard error.
#
#   scripts/i386pc/build.sh [--print-key]
#
# WEXA_I386PC_CACHE overrides the cache folder (default /var/cache/wexa-i386pc
# for root, ~/.cache/wexa-i386pc otherwise).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
packages=(linux-image-686 wine32 busybox-static libc-bin)
mirror=${WEXA_DEBIAN_MIRROR:-http://deb.debian.org}
suite=bookworm
# the suites the machine's own apt reads, so that the versions in the key
# are the ones unpacked
sources=("deb $mirror/debian $suite main" "deb $mirror/debian $suite-updates main"
         "deb $mirror/debian-security $suite-security main")
# what the initramfs loads, in this order, to reach the disks and the share
kernel_modules=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci virtio_blk
                crc16 mbcache jbd2 crc32c_generic ext4 netfs fscache 9pnet 9pnet_virtio 9p)

say() { echo "i386pc: $*" >&2; }
die() { say "$*"; exit 1; }

if [ "$(id -u)" -eq 0 ]; then
    cache=${WEXA_I386PC_CACHE:-/var/cache/wexa-i386pc}
else
    cache=${WEXA_I386PC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wexa-i386pc}
fi

for tool in mmdebstrap mke2fs cpio qemu-system-i386 apt-cache strings flock; do
    command -v "$tool" >/dev/null || die "$tool is missing: scripts/setup.sh installs what the emulated i386 PC needs."
done

# The versions apt would take now: the host knows the i386 archive once
# setup.sh has added the architecture.
versions=$(apt-cache policy "${packages[@]/%/:i386}" 2>/dev/null | awk '/^[^ ]/ {p=$1} /Candidate:/ {print p, $2}')
if [ -z "$versions" ] || grep -q '(none)' <<<"$versions"; then
    die "apt knows no i386 versions of ${packages[*]}: run scripts/setup.sh (it adds the i386 architecture)."
fi
key=$( { cat "$here/build.sh" "$here/init" "$here/wine.env"; printf "%s\n" "${sources[@]}"; echo "$versions"; } |
       sha256sum | cut -c1-16)
if [ "${1:-}" = --print-key ]; then
    echo "$key"
    exit 0
fi

pc="$cache/$key"
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9  # one build at a time; a second caller waits and then finds it made
if [ -f "$pc/ready" ]; then
    echo "$pc"
    exit 0
fi

say "building the emulated i386 PC in $pc (once per package version; about 3 minutes)"
started=$SECONDS
work="$cache/building-$key"
rm -rf "$work"
mkdir -p "$work"
tree="$work/tree"
mmdebstrap --quiet --mode=root --arch=i386 --variant=extract --include="$(IFS=,; echo "${packages[*]}")" \
    "$suite" "$tree" "${sources[@]}" >&2 || die "mmdebstrap could not unpack the i386 packages from $mirror."

# What unpacking alone leaves out: users, a shell, the library cache, the
# folders a running system mounts over.
mkdir -p "$tree"/{proc,sys,dev,run,tmp,root,mnt,prefix}
echo 'root:x:0:0:root:/root:/bin/sh' > "$tree/etc/passwd"
echo 'root:x:0:' > "$tree/etc/group"
ln -sf busybox "$tree/bin/sh"
ldconfig -r "$tree"

kver=$(ls "$tree/lib/modules")
[ "$(wc -w <<<"$kver")" = 1 ] || die "expected one kernel in the tree, found: $kver"
cp "$tree/boot/vmlinuz-$kver" "$work/vmlinuz"

# The initramfs: the static busybox, the kernel modules for virtio disks,
# ext4 and 9p, and our init.
initrd="$work/initrd"
mkdir -p "$initrd"/{bin,proc,sys,dev,newroot,modules}
cp "$tree/bin/busybox" "$initrd/bin/busybox"
cp "$here/init" "$initrd/init"
chmod 755 "$initrd/init"
for m in "${kernel_modules[@]}"; do
    file=$(find "$tree/lib/modules/$kver" -name "$m.ko" -print -quit)
    [ -n "$file" ] || die "the kernel $kver has no module $m"
    cp "$file" "$initrd/modules/"
    # each module's own dependencies must come before it in the list
    for dep in $(strings -a "$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
        grep -qx "$dep" "$initrd/modules/order" 2>/dev/null || die "kernel module $m needs $dep before it"
    done
    echo "$m" >> "$initrd/modules/order"
done
(cd "$initrd" && find . | cpio --quiet -o -H newc | gzip -1) > "$work/initrd.img"

# The root disk: the tree without what the PC never reads.
rm -rf "$tree/lib/modules" "$tree/boot" "$tree/usr/share/doc" "$tree/usr/share/man" "$tree/usr/share/locale"
mke2fs -q -t ext4 -L root -d "$tree" "$work/root.img" 1200M >&2 || die "mke2fs could not make the root disk"
rm -rf "$tree" "$initrd"

# The Wine prefix, made by Wine in the PC on a disk of its own; later runs
# attach it with their writes kept apart, so every run starts from it.
mke2fs -q -t ext4 -L prefix "$work/prefix.img" 1536M >&2 || die "mke2fs could not make the prefix disk"
share="$work/share"
mkdir -p "$share"
{
    echo 'set -u'
    echo 'cd /root'
    echo 'export HOME=/root PATH=/usr/bin:/bin WINEPREFIX=/prefix/wine'
    sed -n 's/^\([A-Z_]*=.*\)$/export \1/p' "$here/wine.env"
    echo '/usr/lib/wine/wine wineboot.exe --init'
    echo 'rc=$?'
    echo '/usr/lib/wine/wineserver32 -w'
    echo 'sync'
    echo "echo \$rc > \"$share/rc\""
} > "$share/make-prefix.sh"
"$here/boot.sh" "$work" "$share" make-prefix.sh --prefix-writable > "$work/make-prefix.log" 2>&1 ||
    die "the first boot, which makes the Wine prefix, failed: $work/make-prefix.log"
[ "$(cat "$share/rc" 2>/dev/null)" = 0 ] ||
    die "wineboot --init did not make the Wine prefix (exit $(cat "$share/rc" 2>/dev/null || echo none)): $work/make-prefix.log"
rm -rf "$share"

echo "$versions" > "$work/versions"
touch "$work/ready"
# one PC per machine: the entries of older package versions go
find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "building-$key" -exec rm -rf {} +
mv "$work" "$pc"
say "built in $((SECONDS - started)) s"
echo "$pc"
