#!/usr/bin/env bash
# The logger's package and unit under the real service manager: a Debian 12
# system made with mmdebstrap from Debian's archive, with the package
# installed by dpkg, booted as a virtual machine under qemu (systemd as its
# PID 1; nothing of this machine's own services or files is touched). A
# script inside starts the unit as installed in each case, with the
# simulator on a pseudo-terminal as the transmitter and a mosquitto of the
# guest as the broker, and prints its findings on the serial console.
#   unit_boot.sh BUILD_DIR SOURCE_DIR
# The system (guest_image.sh) is made once and kept in BUILD_DIR/systemd-guest;
# each run installs the package, the simulator and the cases as they are on a
# copy of it, and boots a disk made from that copy.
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
# 77 (no root, no archive) is this test's own skip, with its reason.
bash "$source/tests/systemd/guest_image.sh" "$build" || exit $?
work="$guest/run"
rm -rf "$work" "$guest/run.img"
cp -a "$guest/base" "$work"
cp "$deb" "$work/root/ostrel-logger.deb"
chroot "$work" dpkg -i /root/ostrel-logger.deb >"$guest/dpkg.log" 2>&1 || {
  cat "$guest/dpkg.log"; echo "the package does not install in the guest"; rm -rf "$work"; exit 1
}
install -m 755 "$sim" "$source/tests/systemd/guest_cases.sh" "$work/usr/local/bin/"
mkfs.ext4 -q -F -L guest -d "$work" "$guest/run.img" 2G
rm -rf "$work"

kernel=$(ls "$guest"/base/boot/vmlinuz-* | head -n 1)
initrd=$(ls "$guest"/base/boot/initrd.img-* | head -n 1)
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
