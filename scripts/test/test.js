#!/usr/bin/env node
// The whole test suite: the checks of the shipped binary, the native unit
// tests, then every test/*.test.js under node's own runner (named one by one:
// newer nodes refuse a directory).
//
// Everything runs with TMPDIR set to a directory of this run's own, which
// must be empty at the end: a test that leaves files behind fails the run.
//
// Under emulation (HANDOVER_RUNNER names a prefix such as qemu-aarch64, with
// which this node itself was started), node's runner cannot start its child
// processes, as it starts process.execPath directly; each file then runs in a
// node of its own through the prefix, a few at a time, and a closing line
// counts the files.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { platformKey } = require('../../index.js')[Symbol.for('handover.platform')];
const { emulated, runtimeCommand: command, testFiles, runTmpdir, runEachFile } = require('../../test/runner.js');

const root = path.resolve(__dirname, '../..');
const files = testFiles(root);

const tmp = runTmpdir('handover-test-run');
const env = { ...process.env, ...tmp.env };

function finish(status) {
  process.exit(tmp.close() ? status : status || 1);
}

function step(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit', env });
  if (r.status !== 0) finish(r.status ?? 1);
}

// Each file in a node of its own through the emulator, `jobs` at a time.
function runEmulated(jobs) {
  runEachFile(files, (file) => command([file]), { cwd: root, env, jobs, label: 'test files' })
    .then((passed) => finish(passed ? 0 : 1));
}

if (!process.env.HANDOVER_MODULE) {
  step(...command([path.join(root, 'scripts/release/check-binary.js'), '--target', platformKey(), 'build/Release/handover.node']));
  if (fs.existsSync(path.join(root, 'build/native_tests'))) {
    step('ctest', ['--test-dir', 'build', '--output-on-failure']);
  } else {
    console.log('native unit tests left out: the build found no GoogleTest');
  }
}

if (!emulated) {
  step(process.execPath, ['--test', ...process.argv.slice(2), ...files]);
  finish(0);
} else {
  // availableParallelism counts the CPUs this process may run on.
  runEmulated(Math.max(1, Math.min(4, os.availableParallelism ? os.availableParallelism() : os.cpus().length)));
}
