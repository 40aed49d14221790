#!/usr/bin/env bash
# systemd's own parser reads the logger's unit as installed and says nothing
# about it: a setting it does not know or cannot parse is ignored at run time
# without failing the start, so only this catches it.
#   unit_verify.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
command -v systemd-analyze >/dev/null || { echo "SKIPPED LOUDLY: systemd-analyze missing"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$source/packaging/ostrel-logger@.service" "$dir/"
# Checked as an instance, as systemctl starts it; the program itself is not
# installed here, so only that complaint is left out.
out=$(cd "$dir" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no \
  "$dir/ostrel-logger@ttyUSB0.service" 2>&1 | grep -v -e '/usr/bin/ostrel-logger' || true)
if [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify says:"; echo "$out"; exit 1
fi
echo "systemd $(systemctl --version | head -n1 | cut -d' ' -f2) reads the unit without a word"
