#!/usr/bin/env bash
# Builds the fuzzers (libFuzzer with address and undefined-behaviour
# sanitizers) into build-fuzz/ and runs them for a bounded time in all: the
# receive path two thirds of it, the file reader one third.
#   fuzz/run.sh [seconds]     default 60; 0 only builds
# Findings are written to build-fuzz/ as crash-*/leak-*/timeout-* files.
set -euo pipefail
cd "$(dirname "$0")/.."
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
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -Wall -Wextra -Werror -Isrc -Itests)
mkdir -p "$out/obj"
export cxx out
printf '%s\n' src/core/*.cpp fuzz/rx_fuzz.cpp fuzz/reader_fuzz.cpp |
    xargs -P "$(nproc)" -I{} sh -c 'f="$1"; shift; exec "$cxx" "$@" -c "$f" -o "$out/obj/$(basename "$f" .cpp).o"' _ {} "${flags[@]}"
core=()
for f in src/core/*.cpp; do core+=("$out/obj/$(basename "$f" .cpp).o"); done
for fuzzer in rx_fuzz reader_fuzz; do
    "$cxx" -fsanitize=fuzzer,address,undefined "${core[@]}" "$out/obj/$fuzzer.o" -lcrypto -o "$out/$fuzzer"
done

[ "$seconds" -gt 0 ] || exit 0
cd "$out"
./rx_fuzz -max_total_time=$((seconds * 2 / 3)) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    corpus ../fuzz/seeds
TZ=Europe/Rome ./reader_fuzz -max_total_time=$((seconds - seconds * 2 / 3)) -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 corpus-reader ../fuzz/seeds-reader
