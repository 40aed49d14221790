#!/usr/bin/env bash
# The Debian 12 system that unit_boot.sh boots the logger's unit in: made
# with mmdebstrap from Debian's archive, with what the package needs from
# Debian and nothing of ours, so that it can be made before the package is
# built (the test command makes it beside the builds). Kept in
# BUILD_DIR/systemd-guest/base and made again only when the recipe changes;
# one maker at a time. Exit 77 with the reason where it cannot be made (no
# root, no mmdebstrap, no archive to make it from).
#   guest_image.sh BUILD_DIR
set -euo pipefail
guest="$(realpath "$1")/systemd-guest"
skip() { echo "SKIPPED LOUDLY: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "making a Debian system with its own owners needs root"
command -v mmdebstrap >/dev/null || skip "mmdebstrap missing (scripts/bootstrap installs it)"
mkdir -p "$guest"
exec 9>"$guest/lock"
flock 9
recipe=4  # raise it when what goes into the system below changes
if [ "$(cat "$guest/base.stamp" 2>/dev/null)" = "$recipe" ] && [ -d "$guest/base" ]; then exit 0; fi
# Made aside and put in place whole: a run cut short leaves no half system.
rm -rf "$guest/base" "$guest/base.new" "$guest/tree" "$guest/stamp"
echo "making a Debian 12 guest (mmdebstrap, a few minutes)"
# No documentation, manuals or translations, and of the kernel's modules
# only what a virtual disk needs, the initramfs holding those alone: nothing
# in the guest uses the rest, and the system is made in under half the time.
m='/usr/lib/modules/*/kernel'
mmdebstrap --quiet --variant=minbase --mode=root --dpkgopt=force-unsafe-io \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' --aptopt='Acquire::Languages "none"' \
  --dpkgopt="path-exclude=$m/drivers/*" --dpkgopt="path-include=$m/drivers/block/*" \
  --dpkgopt="path-include=$m/drivers/virtio/*" --dpkgopt="path-exclude=$m/sound/*" \
  --dpkgopt="path-exclude=$m/net/*" \
  --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/etc/initramfs-tools/hooks"
    echo MODULES=list >"$1/etc/initramfs-tools/conf.d/ostrel-guest"
    printf "%s\n" "#!/bin/sh" "[ \"\$1\" = prereqs ] && exit 0" ". /usr/share/initramfs-tools/hook-functions" \
      "manual_add_modules virtio_pci virtio_blk ext4 crc32c_generic" >"$1/etc/initramfs-tools/hooks/ostrel-guest"
    chmod 755 "$1/etc/initramfs-tools/hooks/ostrel-guest"' \
  --include=systemd,systemd-sysv,linux-image-amd64,initramfs-tools,mosquitto,mosquitto-clients,libqt6core6,libpaho-mqtt1.3,libcurl4,procps \
  --customize-hook='chroot "$1" systemctl disable mosquitto.service' \
  --customize-hook='echo "ostrel-guest" > "$1/etc/hostname"; echo "root:x" | chroot "$1" chpasswd' \
  bookworm "$guest/base.new" >"$guest/mmdebstrap.log" 2>&1 || {
  tail -n 30 "$guest/mmdebstrap.log"
  rm -rf "$guest/base.new"
  if grep -q -E 'Could not resolve|Failed to fetch|Temporary failure|Unable to connect' "$guest/mmdebstrap.log"; then
    skip "Debian's archive cannot be reached from here: no guest could be made"
  fi
  exit 1
}
tree="$guest/base.new"
cat >"$tree/etc/systemd/system/ostrel-cases.service" <<'UNIT'
[Unit]
Description=The logger's unit, case by case
After=multi-user.target
[Service]
Type=oneshot
StandardOutput=journal+console
StandardError=journal+console
ExecStart=/bin/bash /usr/local/bin/guest_cases.sh
ExecStopPost=/bin/systemctl poweroff --no-block
[Install]
WantedBy=multi-user.target
UNIT
ln -sf /etc/systemd/system/ostrel-cases.service "$tree/etc/systemd/system/multi-user.target.wants/"
# No getty (its hangup of the console would end the cases), no waiting for a
# network that is not there.
rm -f "$tree/etc/systemd/system/getty.target.wants/"* \
      "$tree/etc/systemd/system/network-online.target.wants/"*
ln -sf /dev/null "$tree/etc/systemd/system/serial-getty@ttyS0.service"
mv "$tree" "$guest/base"
echo "$recipe" >"$guest/base.stamp"
