// How to start another process of the runtime under test. An arm64 node on
// an x64 machine runs under qemu-aarch64, and so must every node it starts,
// as no binfmt_misc handler is registered for it: HANDOVER_RUNNER holds that
// command prefix, space-separated. Shared by the tests and scripts/test.js.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const runner = (process.env.HANDOVER_RUNNER || '').split(/\s+/).filter(Boolean);
const emulated = runner.length > 0;
// Found now, as some tests start children with a PATH that leads nowhere.
if (emulated && !runner[0].includes('/')) {
  const dir = (process.env.PATH || '').split(path.delimiter)
    .find((d) => d && fs.existsSync(path.join(d, runner[0])));
  if (dir) runner[0] = path.join(dir, runner[0]);
}

// [command, args] that start the runtime under test with `args`.
function runtimeCommand(args) {
  return emulated ? [runner[0], [...runner.slice(1), process.execPath, ...args]] : [process.execPath, args];
}

module.exports = { emulated, runtimeCommand };
