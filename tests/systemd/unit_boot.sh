#!/usr/bin/env bash
# The logger's package and unit under the real service manager: a Debian 12
# system made with mmdebstrap from Debian's archive, with the package
# installed by dpkg, booted as a virtual machine under qemu (systemd as its
# PID 1; nothing of this machine's own services or files is touched). A
# script inside starts the unit as installed in each case, with the
# simulator on a pseudo-terminal as the transmitter and a mosquitto of the
# guest as the broker, and prints its findings on the serial console.
#   unit_boot.sh BUILD_DIR SOURCE_DIR
# The system is made once and kept in BUILD_DIR/systemd-guest (made again
# when the package, the simulator or the recipe's version change); each run
# boots a disk made afresh from it with the cases as they are.
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
skip() { echo "SKIPPED LOUDLY: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "making a Debian system with its own owners needs root"
for tool in mmdebstrap qemu-system-x86_64 mkfs.ext4; do
  command -v "$tool" >/dev/null || skip "$tool missing (scripts/bootstrap installs it)"
done
deb=$(ls -t "$build"/ostrel-logger_*_amd64.deb 2>/dev/null | head -n 1 || true)
[ -n "$deb" ] || skip "no ostrel-logger .deb in $build (scripts/check-package $build makes it)"
sim="$build/tools/ostrel-sim/ostrel-sim"
[ -x "$sim" ] || skip "no simulator built in $build"

guest="$build/systemd-guest"
mkdir -p "$guest"
recipe=3  # raise it when what goes into the guest below changes
stamp=$( (echo "$recipe"; cat "$deb" "$sim") | sha256sum | cut -c1-16)
if [ "$(cat "$guest/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$guest/tree"
  echo "making a Debian 12 guest with the package (mmdebstrap, a few minutes)"
  cp "$deb" "$guest/ostrel-logger.deb"
  mmdebstrap --quiet --variant=minbase --mode=root \
    --include=systemd,systemd-sysv,linux-image-amd64,initramfs-tools,mosquitto,mosquitto-clients,libqt6core6,libpaho-mqtt1.3,libcurl4,procps \
    --customize-hook="copy-in $guest/ostrel-logger.deb /root" \
    --customize-hook='chroot "$1" dpkg -i /root/ostrel-logger.deb' \
    --customize-hook="copy-in $sim /usr/local/bin" \
    --customize-hook='chroot "$1" systemctl disable mosquitto.service' \
    --customize-hook='echo "ostrel-guest" > "$1/etc/hostname"; echo "root:x" | chroot "$1" chpasswd' \
    bookworm "$guest/tree" >"$guest/mmdebstrap.log" 2>&1 || {
    tail -n 30 "$guest/mmdebstrap.log"
    if grep -q -E 'Could not resolve|Failed to fetch|Temporary failure|Unable to connect' "$guest/mmdebstrap.log"; then
      skip "Debian's archive cannot be reached from here: no guest could be made"
    fi
    exit 1
  }
  cat >"$guest/tree/etc/systemd/system/ostrel-cases.service" <<'UNIT'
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
  ln -sf /etc/systemd/system/ostrel-cases.service "$guest/tree/etc/systemd/system/multi-user.target.wants/"
  # No getty (its hangup of the console would end the cases), no waiting
  # for a network that is not there.
  rm -f "$guest/tree/etc/systemd/system/getty.target.wants/"* \
        "$guest/tree/etc/systemd/system/network-online.target.wants/"*
  ln -sf /dev/null "$guest/tree/etc/systemd/system/serial-getty@ttyS0.service"
  echo "$stamp" >"$guest/stamp"
fi
# The cases as they are now, on a disk made from the tree for this run.
install -m 755 "$source/tests/systemd/guest_cases.sh" "$guest/tree/usr/local/bin/guest_cases.sh"
rm -f "$guest/run.img"
mkfs.ext4 -q -F -L guest -d "$guest/tree" "$guest/run.img" 2G

kernel=$(ls "$guest"/tree/boot/vmlinuz-* | head -n 1)
initrd=$(ls "$guest"/tree/boot/initrd.img-* | head -n 1)
console="$guest/console.log"
echo "booting the guest (qemu, no KVM here: a minute or two)"
timeout 600 qemu-system-x86_64 -m 1024 -smp 2 -nographic -no-reboot -nic none \
  -kernel "$kernel" -initrd "$initrd" -drive file="$guest/run.img",format=raw,if=virtio \
  -append "root=/dev/vda rw console=ttyS0 quiet systemd.show_status=false" >"$console" 2>&1 || true
rm -f "$guest/run.img"
# The cases' lines, as the console shows them ("[  17.3] bash[232]: PASS ...").
findings=$(sed -n -E 's/^.*bash\[[0-9]+\]: (CASE|FAIL|PASS|INFO|ALL CASES PASSED)/\1/p' "$console" | tr -d '\r')
echo "$findings"
if grep -q '^ALL CASES PASSED' <<<"$findings"; then
  echo "the unit starts and works in every case under $(grep -o -m1 'systemd [0-9]*' <<<"$findings")"
  exit 0
fi
echo "--- the guest's console, last lines"; tail -n 60 "$console"
exit 1
