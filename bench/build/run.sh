#!/usr/bin/env bash
# The first build of the program and the simulator, as scripts/demo does it on
# a fresh clone (the release configuration, both cores), for two revisions
# side by side: rounds interleaved, each in a new clone and a new build
# folder. Prints each round's wall and CPU seconds, then per revision the
# median and the range. Figures, not a test; the machine should be otherwise idle.
#   bench/build/run.sh [rounds] [base-revision] [revision]    default 3, HEAD~1, HEAD
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
base=$(git rev-parse --short "${2:-HEAD~1}")
head=$(git rev-parse --short "${3:-HEAD}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_once() {  # revision -> "wall cpu" seconds
  local rev=$1 dir=$work/$1
  rm -rf "$dir"
  git clone -q "$PWD" "$dir"
  git -C "$dir" checkout -q "$rev"
  # The generator that revision's scripts/demo chooses.
  local generator=()
  grep -q 'CMAKE_GENERATOR=.*Ninja' "$dir/scripts/demo" && generator=(-G Ninja)
  cmake -S "$dir" -B "$dir/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  /usr/bin/time -f "%e %U %S" -o "$work/time" cmake --build "$dir/build" -j "$(nproc)" --target ostrel-demo ostrel-sim \
    >/dev/null
  awk '{printf "%.1f %.1f\n", $1, $2 + $3}' "$work/time"
  rm -rf "$dir"
}

declare -A walls cpus
for round in $(seq "$rounds"); do
  for rev in "$base" "$head"; do
    read -r wall cpu < <(build_once "$rev")
    echo "round $round  $rev  wall ${wall} s  cpu ${cpu} s"
    walls[$rev]+="$wall "
    cpus[$rev]+="$cpu "
  done
done
summary() {  # values... -> "median (min-max)"
  printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2;
    printf "%.1f s (%.1f-%.1f)", m, v[1], v[NR]}'
}
for rev in "$base" "$head"; do
  # shellcheck disable=SC2086
  echo "$rev  wall $(summary ${walls[$rev]})  cpu $(summary ${cpus[$rev]})"
done
