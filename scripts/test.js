#!/usr/bin/env node
// The whole test suite: the checks of the shipped binary, the native unit
// tests, then every test/*.test.js under node's own runner (named one by one:
// newer nodes refuse a directory).
//
// Everything runs with TMPDIR set to a directory of this run's own, which
// must be empty at the end: a test that leaves files behind fails the run.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const files = fs
  .readdirSync(path.join(root, 'test'))
  .filter((f) => f.endsWith('.test.js'))
  .sort()
  .map((f) => path.join('test', f));

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-test-run-'));
// npm and tsc turn on node's compile cache (Node 22 and later), which would
// stay behind in TMPDIR.
const env = { ...process.env, TMPDIR: tmp, NODE_DISABLE_COMPILE_CACHE: '1' };

function finish(status) {
  const left = fs.readdirSync(tmp);
  fs.rmSync(tmp, { recursive: true, force: true });
  if (left.length > 0) {
    console.error(`the tests left ${left.length} entries in TMPDIR: ${left.sort().join(', ')}`);
    status ||= 1;
  }
  process.exit(status);
}

function step(command, args) {
  const r = spawnSync(command, args, { cwd: root, stdio: 'inherit', env });
  if (r.status !== 0) finish(r.status ?? 1);
}

if (!process.env.HANDOVER_MODULE) {
  step(process.execPath, [path.join(root, 'scripts/check-binary.js'), 'build/Release/handover.node']);
  step('ctest', ['--test-dir', 'build', '--output-on-failure']);
}
step(process.execPath, ['--test', ...process.argv.slice(2), ...files]);
finish(0);
