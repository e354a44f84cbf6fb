// The JavaScript side's way to what the two scripts beside it keep: a
// runtime of runtimes.sh (which installs it on first use) and a musl
// toolchain of toolchains.sh (which is never built from here). Each gives a
// path, or null where the script could not give one; what to do then is the
// caller's part.
'use strict';
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

// runtimes.sh's cache root, one subdirectory per runtime (node-24, bun, deno):
// a caller that must not install can look there first.
const runtimeCache = process.env.HANDOVER_RUNTIME_CACHE || path.join(os.homedir(), '.cache/handover-runtimes');

// The path that runtimes.sh prints for ARGS: runtime('node', '24'),
// runtime('bun-musl'). A last argument { stderr: 'inherit' } lets the
// script's notes through (what it installs, or why it cannot); by default
// they are dropped.
function runtime(...args) {
  const { stderr = 'pipe' } = typeof args.at(-1) === 'object' ? args.pop() : {};
  return printed('runtimes.sh', args.map(String), stderr);
}

// The root of the musl toolchain for TRIPLE (x86_64-linux-musl, ...), which
// holds bin/, sysroot/ and TRIPLE/lib64/, when it is cached.
function toolchain(triple) {
  return printed('toolchains.sh', ['--cached', triple], 'pipe');
}

function printed(script, args, stderr) {
  const r = spawnSync('bash', [path.join(__dirname, script), ...args],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', stderr] });
  const out = r.status === 0 ? r.stdout.trim() : '';
  return out === '' ? null : out;
}

module.exports = { runtime, toolchain, runtimeCache };
