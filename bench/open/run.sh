#!/usr/bin/env bash
# Opening a month-long recording (2,592,000 lines, one a second) in the viewer,
# side by side with what reading the same file costs at least: `wc -l` plus a
# plain strtod loop over its two values. Rounds alternate; medians printed.
# Then the report (PDF) and a chart's image of that whole month, the same
# report by ostrel-report (no window: its time and peak memory), and
# ostrel-logger --verify of its seals (a seal every five minutes, as recorded).
#
#   bench/open/run.sh [rounds] [build-dir]      (defaults: 5, build)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}; build=${2:-build}
bench=$build/bench/open/open_bench
[ -x "$bench" ] || { echo "open: $bench is not built" >&2; exit 1; }
tmp=$(mktemp -d /tmp/ostrel-open-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# The seal key that makes the month and that the viewer checks it with.
export XDG_STATE_HOME=$tmp/state
unset OSTREL_SEAL_KEY
file=$tmp/mese.csv
"$bench" make "$file"
echo "file: $(wc -l < "$file") lines, $(du -m "$file" | cut -f1) MB"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: > "$tmp/wc"; : > "$tmp/floor"; : > "$tmp/viewer"; : > "$tmp/rss"; : > "$tmp/ratio"; : > "$tmp/report"; : > "$tmp/image"
: > "$tmp/verify"; : > "$tmp/cli"; : > "$tmp/cli_rss"
for r in $(seq "$rounds"); do
  start=$(date +%s.%N); wc -l "$file" > /dev/null; end=$(date +%s.%N)
  wc_s=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  floor_s=$("$bench" floor "$file" | field seconds)
  out=$("$bench" viewer "$file")
  viewer_s=$(echo "$out" | field seconds); rss=$(echo "$out" | field rss_growth_bytes)
  points=$(echo "$out" | field points)
  echo "$wc_s" >> "$tmp/wc"; echo "$floor_s" >> "$tmp/floor"; echo "$viewer_s" >> "$tmp/viewer"
  echo "$rss $points" | awk '{printf "%.2f\n", $1 / $2}' >> "$tmp/rss"
  echo "$viewer_s $wc_s $floor_s" | awk '{printf "%.3f\n", $1 / ($2 + $3)}' >> "$tmp/ratio"
  out=$("$bench" report "$file" "$tmp/rapporto")
  echo "$out" | field report_seconds >> "$tmp/report"; echo "$out" | field image_seconds >> "$tmp/image"
  start=$(date +%s.%N); "$build/src/ostrel-logger" --verify "$file" > "$tmp/verified"; end=$(date +%s.%N)
  grep -q ': intact$' "$tmp/verified" || { echo "open: the month does not verify:" >&2; cat "$tmp/verified" >&2; exit 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >> "$tmp/verify"
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$tmp/cli_one" "$build/src/ostrel-report" "$file" -o "$tmp/mese.pdf" --title Mese
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >> "$tmp/cli"
  awk '{ printf "%.0f\n", $1 / 1024 }' "$tmp/cli_one" >> "$tmp/cli_rss"
  echo "round $r: viewer ${viewer_s} s, wc -l ${wc_s} s, strtod loop ${floor_s} s, resident growth $(tail -1 "$tmp/rss") B per point," \
       "report $(tail -1 "$tmp/report") s, image $(tail -1 "$tmp/image") s, --verify $(tail -1 "$tmp/verify") s," \
       "ostrel-report $(tail -1 "$tmp/cli") s ($(tail -1 "$tmp/cli_rss") MB)"
done
echo "medians of $rounds rounds: viewer $(median < "$tmp/viewer") s; wc -l $(median < "$tmp/wc") s + strtod loop $(median < "$tmp/floor") s;" \
     "viewer / (wc -l + loop) $(median < "$tmp/ratio") (range $(sort -g "$tmp/ratio" | head -1)-$(sort -g "$tmp/ratio" | tail -1));" \
     "resident growth $(median < "$tmp/rss") B per point (the charts' own storage included)"
echo "report of the month (PDF, in the window) $(median < "$tmp/report") s (range $(sort -g "$tmp/report" | head -1)-$(sort -g "$tmp/report" | tail -1));" \
     "image of the month's chart (PNG) $(median < "$tmp/image") s (range $(sort -g "$tmp/image" | head -1)-$(sort -g "$tmp/image" | tail -1))"
echo "ostrel-logger --verify of the month's $(grep -c '^"# sigillo ' "$file") seals $(median < "$tmp/verify") s (range $(sort -g "$tmp/verify" | head -1)-$(sort -g "$tmp/verify" | tail -1))"
echo "ostrel-report of the month $(median < "$tmp/cli") s (range $(sort -g "$tmp/cli" | head -1)-$(sort -g "$tmp/cli" | tail -1))," \
     "peak memory $(median < "$tmp/cli_rss") MB (range $(sort -g "$tmp/cli_rss" | head -1)-$(sort -g "$tmp/cli_rss" | tail -1))"
