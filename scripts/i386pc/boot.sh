#!/usr/bin/env bash
# Boots the emulated i386 PC built by scripts/i386pc/build.sh, runs one job
# script in it and returns when the PC has powered off.
#
#   scripts/i386pc/boot.sh PC_FOLDER SHARE JOB [--prefix-writable]
#
# SHARE is a folder of this machine that the PC sees at the same absolute
# path (so paths in jobs mean the same on both sides); JOB is a shell script
# inside SHARE, run as root in the PC's Debian tree.  The root and prefix
# disks are attached with their writes kept apart (QEMU's snapshot=on), so
# every boot starts from the same disks; --prefix-writable keeps the prefix
# disk's writes (the build's first boot, which makes the prefix).  The PC's
# console goes to standard output.
set -euo pipefail

[ $# -ge 3 ] || { echo "usage: $0 PC_FOLDER SHARE JOB [--prefix-writable]" >&2; exit 2; }
pc=$1
share=$(cd "$2" && pwd)
job=$3
prefix_snapshot=on
[ "${4:-}" = --prefix-writable ] && prefix_snapshot=off

case "$share" in
    *[[:space:],=]*) echo "boot: the shared folder's path may hold no space, comma or '=': $share" >&2; exit 2 ;;
esac

# One CPU, single-threaded TCG: the fastest for one job at a time.  SMAP
# off: with it, QEMU 7.2 faults the user-mode IRET that Wine's ntdll uses.
# No IO-APIC and no timer check: on a loaded machine the emulated timer can
# miss the kernel's check, which then panics at boot.
exec qemu-system-i386 \
    -accel tcg,thread=single -smp 1 -cpu max,smap=off -m 1024 \
    -nographic -no-reboot -nodefaults -serial stdio -monitor none -nic none \
    -kernel "$pc/vmlinuz" -initrd "$pc/initrd.img" \
    -append "console=ttyS0 panic=-1 quiet noapic no_timer_check wexa.share=$share wexa.job=$job" \
    -drive "file=$pc/root.img,if=virtio,format=raw,snapshot=on" \
    -drive "file=$pc/prefix.img,if=virtio,format=raw,snapshot=$prefix_snapshot" \
    -virtfs "local,path=$share,mount_tag=share,security_model=none"
