#!/usr/bin/env bash
# Runs test/smoke/smoke.mjs under Bun and under Deno, taken from the runtime
# cache (scripts/runtimes.sh installs them on first use): first against the
# binary that index.js picks in this clone, then against the package as users
# get it, the tarball that `npm pack` makes installed into a fresh project.
# Expects the module to be built already.
set -euo pipefail
cd "$(dirname "$0")/../.."

status=0
bun=$(bash scripts/runtimes.sh bun)
deno=$(bash scripts/runtimes.sh deno)

smoke() {
  local where=$1
  echo "== bun $("$bun" --version), $where"
  NO_COLOR=1 "$bun" test/smoke/smoke.mjs || status=1
  echo "== deno $("$deno" --version | head -n 1), $where"
  # -A: the smoke reads, writes and removes temporary files and starts itself
  # again; loading the module itself needs --allow-ffi (and read access).
  NO_COLOR=1 "$deno" run -A test/smoke/smoke.mjs || status=1
}

smoke "this clone"

work=$(mktemp -d "${TMPDIR:-/tmp}/handover-smoke-pack-XXXXXX")
trap 'rm -rf "$work"' EXIT
npm pack --silent --pack-destination "$work" >/dev/null
mkdir "$work/project"
printf '{ "name": "handover-smoke", "version": "1.0.0", "private": true }\n' >"$work/project/package.json"
(cd "$work/project" && npm install --offline --no-audit --no-fund --silent "$work"/handover-*.tgz)
HANDOVER_MODULE="$work/project/node_modules/handover" smoke "the packed tarball, installed"
exit $status
