#!/usr/bin/env bash
# The whole JavaScript suite against AddressSanitizer + UndefinedBehaviorSanitizer
# builds of both modules (the shipped one and the fault-injection twin), with
# leak detection on. Passes only when the suite passes and no process of the
# run (node, the test children, the programs they hand over to) wrote a
# sanitizer report.
#
# Usage: scripts/checks/sanitize.sh [node --test options...]
# Env:   HANDOVER_ASAN_BUILD  build directory (default build-asan)
#        HANDOVER_SANITIZE_LOGS  where reports go (default: a fresh temp dir)
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${HANDOVER_ASAN_BUILD:-$root/build-asan}"
cd "$root"

log() { printf 'sanitize.sh: %s\n' "$*" >&2; }

headers="$(dirname "$(node -p "require.resolve('node-api-headers/include/node_api.h')")")"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNODE_API_HEADERS_DIR="$headers" \
  -DHANDOVER_SANITIZE=ON -DHANDOVER_TESTS=ON >/dev/null
cmake --build "$build" --parallel --target handover handover_faults native_tests

# GCC's runtime, as the modules are built by g++. It must come first in the
# process, hence LD_PRELOAD rather than the modules' DT_NEEDED entry.
runtime="$(g++ -print-file-name=libasan.so)"
[ -f "$runtime" ] || { log "no libasan.so for g++ ($runtime)"; exit 1; }

logs="${HANDOVER_SANITIZE_LOGS:-$(mktemp -d "${TMPDIR:-/tmp}/handover-sanitize.XXXXXX")}"
mkdir -p "$logs"
canary_logs="$logs/canary"
mkdir -p "$canary_logs"

# Reports go to files (one per process, named after its pid), so that they
# neither mix into the stderr that tests compare nor get lost in a child
# whose stderr nobody reads. Errors stop the process; leaks are looked for
# at exit. verify_asan_link_order=0: programs that node hands over to carry
# LD_PRELOAD too, and some of them are static or set their own preloads.
asan_options() {
  printf '%s' "detect_leaks=1:log_path=$1/asan:verify_asan_link_order=0"
  printf '%s' ":detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0"
}
lsan_options="suppressions=$root/test/sanitizer/lsan.supp:print_suppressions=0"
ubsan_options() { printf '%s' "print_stacktrace=1:halt_on_error=1:log_path=$1/ubsan"; }

# First, the canary: a leak from an addon frame must be reported, whatever the
# suppressions say.
canary="$build/leak_canary.node"
gcc -shared -fPIC -O1 -g -fno-omit-frame-pointer -fsanitize=address -I"$headers" \
  -o "$canary" "$root/test/sanitizer/leak_canary.c"
LD_PRELOAD="$runtime" ASAN_OPTIONS="$(asan_options "$canary_logs")" LSAN_OPTIONS="$lsan_options" \
  node -e "const c = require(process.argv[1]); for (let i = 0; i < 3; i++) c.leak();" "$canary" ||
  true  # LeakSanitizer's exit status 23 is expected here
if ! grep -qs 'handover_canary_leak' "$canary_logs"/asan.*; then
  log "the leak canary was not reported: leak detection is off or suppressed too broadly"
  cat "$canary_logs"/* 2>/dev/null || true
  exit 1
fi
rm -rf "$canary_logs"
log "leak canary reported as it should be"

log "native unit tests under the sanitizers"
ASAN_OPTIONS="$(asan_options "$logs")" UBSAN_OPTIONS="$(ubsan_options "$logs")" \
  ctest --test-dir "$build" --output-on-failure

log "JavaScript suite under the sanitizers; reports go to $logs"
status=0
LD_PRELOAD="$runtime" \
ASAN_OPTIONS="$(asan_options "$logs")" \
LSAN_OPTIONS="$lsan_options" \
UBSAN_OPTIONS="$(ubsan_options "$logs")" \
HANDOVER_MODULE="$build/Release/handover.node" \
HANDOVER_FAULTS_MODULE="$build/Faults/handover.node" \
  node "$root/scripts/test/test.js" "$@" || status=$?

shopt -s nullglob
reports=("$logs"/asan.* "$logs"/ubsan.*)
if [ "${#reports[@]}" -ne 0 ]; then
  for r in "${reports[@]}"; do
    printf '\n==== %s\n' "$r" >&2
    cat "$r" >&2
  done
  log "${#reports[@]} sanitizer report(s)"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  log "the suite failed under the sanitizers (exit $status)"
  exit "$status"
fi
# Kept for reading when anything failed; removed after a clean run unless
# the caller named the directory.
[ -n "${HANDOVER_SANITIZE_LOGS:-}" ] || rm -rf "$logs"
log "suite passed with no sanitizer reports"
