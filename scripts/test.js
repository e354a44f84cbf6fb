#!/usr/bin/env node
// The whole test suite: the checks of the shipped binary, the native unit
// tests, then every test/*.test.js under node's own runner (named one by one:
// newer nodes refuse a directory).
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const files = fs
  .readdirSync(path.join(root, 'test'))
  .filter((f) => f.endsWith('.test.js'))
  .sort()
  .map((f) => path.join('test', f));

function step(command, args) {
  const r = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (r.status !== 0) process.exit(r.status ?? 1);
}

if (!process.env.HANDOVER_MODULE) {
  step(process.execPath, [path.join(root, 'scripts/check-binary.js'), 'build/Release/handover.node']);
  step('ctest', ['--test-dir', 'build', '--output-on-failure']);
}
step(process.execPath, ['--test', ...process.argv.slice(2), ...files]);
