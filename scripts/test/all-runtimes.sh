#!/usr/bin/env bash
# Runs the whole test suite (`npm test`) on Node 18, 22, 24 and 26, taken from
# the runtime cache (scripts/setup/runtimes.sh installs them from the npm registry on
# first use and keeps them outside the repo), and on this machine's own node.
#
# Usage: scripts/test/all-runtimes.sh [18|22|24|26|host ...]   (default: all five)
#
# The native module is built once, by this machine's node; each run only puts
# another node first on PATH. npm itself runs on this machine's node (newer
# npm refuses old nodes), and starts the suite with whichever node PATH gives.
set -euo pipefail
cd "$(dirname "$0")/../.."

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(18 22 24 26 host)

host_node=$(command -v node) || { echo "all-runtimes.sh: node is not on PATH" >&2; exit 1; }
npm_cli=$(readlink -f "$(command -v npm)") || { echo "all-runtimes.sh: npm is not on PATH" >&2; exit 1; }

"$host_node" scripts/compile/build.js >/dev/null

passed=0
failed=0
summary=()
for target in "${targets[@]}"; do
  if [ "$target" = host ]; then
    bin=$host_node
  else
    bin=$(bash scripts/setup/runtimes.sh node "$target")
  fi
  version=$("$bin" --version)
  echo "==== npm test on node $version ($bin)"
  if PATH="$(dirname "$bin"):$PATH" "$host_node" "$npm_cli" test; then
    passed=$((passed + 1))
    summary+=("ok      node $version")
  else
    failed=$((failed + 1))
    summary+=("FAILED  node $version")
  fi
done

echo "==== the suite on each node"
printf '%s\n' "${summary[@]}"
echo "node versions: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
