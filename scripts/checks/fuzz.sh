#!/usr/bin/env bash
# Builds the libFuzzer target for the UTF-8 validation (test/fuzz/utf8_fuzz.cc,
# differential against a reference decoder) with clang, ASan and UBSan, and
# runs it for a bounded time from the committed seed corpus.
#
# Usage: scripts/checks/fuzz.sh [seconds]   (default 60)
# Env:   HANDOVER_FUZZ_BUILD   build directory (default build-fuzz)
#
# New inputs that the run finds go to the build directory's corpus, not to the
# committed one; a crash leaves its input as <build>/crash-*.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${HANDOVER_FUZZ_BUILD:-$root/build-fuzz}"
seconds="${1:-60}"
mkdir -p "$build/corpus"

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang)" >&2; exit 1; }

clang++ -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/src" -o "$build/utf8_fuzz" \
  "$root/test/fuzz/utf8_fuzz.cc" \
  "$root/src/module/utf8.cc" "$root/src/module/owned_string.cc" \
  "$root/src/module/allocation.cc" "$root/src/module/fatal_stop.cc"

cd "$build"
# The seed corpus is read-only input; the first directory gets the new finds.
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ./utf8_fuzz -max_total_time="$seconds" -max_len=64 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 \
  corpus "$root/test/fuzz/corpus"
