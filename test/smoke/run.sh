#!/usr/bin/env bash
# Runs test/smoke/smoke.mjs under Bun and under Deno, taken from the runtime
# cache (scripts/runtimes.sh installs them on first use), against the binary
# that index.js picks. Expects the module to be built already.
set -euo pipefail
cd "$(dirname "$0")/../.."

status=0
bun=$(bash scripts/runtimes.sh bun)
deno=$(bash scripts/runtimes.sh deno)
echo "== bun $("$bun" --version)"
NO_COLOR=1 "$bun" test/smoke/smoke.mjs || status=1
echo "== deno $("$deno" --version | head -n 1)"
# -A: the smoke reads, writes and removes temporary files and starts itself
# again; loading the module itself needs --allow-ffi (and read access).
NO_COLOR=1 "$deno" run -A test/smoke/smoke.mjs || status=1
exit $status
