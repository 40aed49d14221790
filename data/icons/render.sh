#!/usr/bin/env bash
# Renders the program's icon, ostrel-demo.svg, to the PNG sizes of the hicolor
# theme (and of the window's own icon). Run after changing the SVG; needs
# rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" ostrel-demo.svg -o "ostrel-demo-$size.png"
done
