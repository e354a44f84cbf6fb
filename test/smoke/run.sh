#!/usr/bin/env bash
# Runs test/smoke/smoke.mjs under Bun and under Deno, taken from the runtime
# cache (scripts/setup/runtimes.sh installs them on first use): against the binary
# that index.js picks in this clone (its build/Release), and, when
# HANDOVER_TARBALL names a tarball made by scripts/release/pack.js, against that
# package installed into a fresh project, where each runtime must load the
# linux-x64 prebuild, the one for glibc and musl alike. Expects the module to be built.
set -euo pipefail
cd "$(dirname "$0")/../.."

status=0
bun=$(bash scripts/setup/runtimes.sh bun)
deno=$(bash scripts/setup/runtimes.sh deno)

smoke() {
  echo "== bun $("$bun" --version)${HANDOVER_MODULE:+, $HANDOVER_MODULE}"
  NO_COLOR=1 "$bun" test/smoke/smoke.mjs || status=1
  echo "== deno $("$deno" --version | head -n 1)${HANDOVER_MODULE:+, $HANDOVER_MODULE}"
  # -A: the smoke reads, writes and removes temporary files and starts itself
  # again; loading the module itself needs --allow-ffi (and read access).
  NO_COLOR=1 "$deno" run -A test/smoke/smoke.mjs || status=1
}

smoke
if [ -n "${HANDOVER_TARBALL:-}" ]; then
  project=$(mktemp -d "${TMPDIR:-/tmp}/handover-smoke-project-XXXXXX")
  trap 'rm -rf "$project"' EXIT
  printf '{ "name": "handover-consumer", "version": "1.0.0", "private": true }\n' >"$project/package.json"
  (cd "$project" && npm install --offline --no-audit --no-fund --loglevel=error "$HANDOVER_TARBALL" >/dev/null)
  HANDOVER_MODULE="$project/node_modules/handover" \
    HANDOVER_EXPECT_BINARY="$(node scripts/compile/platforms.js linux-x64 prebuild)" smoke
fi
exit $status
