#!/usr/bin/env bash
# Builds the fuzzers (libFuzzer with address and undefined-behaviour
# sanitizers) into build-fuzz/ and runs them side by side for a bounded time,
# the receive path and the file reader, a process each.
#   fuzz/run.sh [seconds]            default 60; 0 only builds
#   fuzz/run.sh --built [seconds]    runs the fuzzers built before
# Findings are written to build-fuzz/ as crash-*/leak-*/timeout-* files.
set -euo pipefail
cd "$(dirname "$0")/.."
build=1
[ "${1:-}" != --built ] || { build=0; shift; }
seconds=${1:-60}
out=build-fuzz
cxx=${CXX_FUZZ:-clang++}

if ! command -v "$cxx" >/dev/null; then
    echo "fuzz: $cxx not found; skipping the fuzz run" >&2
    exit 0
fi
mkdir -p "$out/corpus" "$out/corpus-reader"
probe="$out/probe.cpp"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe"
if ! "$cxx" -fsanitize=fuzzer "$probe" -o "$out/probe" >/dev/null 2>&1; then
    echo "fuzz: $cxx has no libFuzzer (Debian: libclang-rt-14-dev); skipping the fuzz run" >&2
    exit 0
fi

# The core once for both fuzzers, a file to a process on every core; then
# each fuzzer's own file, and the two links.
build_fuzzers() {
    local flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
                 -fno-sanitize-recover=undefined -Wall -Wextra -Werror -Isrc -Itests)
    mkdir -p "$out/obj"
    export cxx out
    printf '%s\n' src/core/*.cpp fuzz/rx_fuzz.cpp fuzz/reader_fuzz.cpp |
        xargs -P "$(nproc)" -I{} sh -c 'f="$1"; shift; exec "$cxx" "$@" -c "$f" -o "$out/obj/$(basename "$f" .cpp).o"' _ {} "${flags[@]}"
    local core=() f fuzzer
    for f in src/core/*.cpp; do core+=("$out/obj/$(basename "$f" .cpp).o"); done
    for fuzzer in rx_fuzz reader_fuzz; do
        "$cxx" -fsanitize=fuzzer,address,undefined "${core[@]}" "$out/obj/$fuzzer.o" -lcrypto -o "$out/$fuzzer"
    done
}
if [ $build = 1 ]; then
    build_fuzzers
elif [ ! -x "$out/rx_fuzz" ] || [ ! -x "$out/reader_fuzz" ]; then
    echo "fuzz: no fuzzers built in $out (fuzz/run.sh 0 builds them)" >&2
    exit 1
fi

[ "$seconds" -gt 0 ] || exit 0
cd "$out"
# Each its own log while they run, shown whole when both have ended.
./rx_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    corpus ../fuzz/seeds >rx_fuzz.log 2>&1 &
rx=$!
TZ=Europe/Rome ./reader_fuzz -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 corpus-reader ../fuzz/seeds-reader >reader_fuzz.log 2>&1 &
reader=$!
status=0
wait $rx || status=1
wait $reader || status=1
for fuzzer in rx_fuzz reader_fuzz; do echo "== $fuzzer"; cat $fuzzer.log; done
[ $status = 0 ] || echo "fuzz: a fuzzer found a fault (its crash-*/leak-*/timeout-* file is in $out)" >&2
exit $status
