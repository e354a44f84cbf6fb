#!/usr/bin/env bash
# Memcheck over every path of the module, failure paths included (see
# scripts/checks/valgrind.js). Builds the modules first if they are missing.
# Usage: scripts/checks/valgrind.sh        Env: as scripts/checks/valgrind.js
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
if [ -z "${HANDOVER_MODULE:-}" ] && { [ ! -f "$root/build/Release/handover.node" ] || [ ! -f "$root/build/Faults/handover.node" ]; }; then
  node "$root/scripts/compile/build.js"
fi
exec node "$root/scripts/checks/valgrind.js" "$@"
