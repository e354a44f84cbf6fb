#!/usr/bin/env node
// Every test/*.test.js under Bun's own test runner (`bun test` runs node:test
// files), each file in a Bun of its own, a few at a time; a closing line
// counts the files. Run by this machine's node, which also runs npm for the
// tests that install the package.
//
//   node scripts/test/bun-test.js BUN [file ...]   (default: every test file)
//
// BUN is the bun binary under test (scripts/setup/runtimes.sh bun, or a musl build
// that finds its libstdc++ by its own RPATH: nothing is put on
// LD_LIBRARY_PATH, which the glibc programs the tests start would pick up).
// As in scripts/test/test.js, TMPDIR is a directory of this run's own, which must
// be empty at the end.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { testFiles, runTmpdir, runEachFile } = require('../../test/runner.js');

const root = path.resolve(__dirname, '../..');
const [bun, ...named] = process.argv.slice(2);
if (!bun) {
  console.error('usage: node scripts/test/bun-test.js BUN [test file ...]');
  process.exit(2);
}
const files = named.length > 0 ? named : testFiles(root);

// Bun stops a test after 5 s by default; node's runner has no limit. Some
// tests here take minutes on a loaded machine (the soak, the install from
// git), so a test is stopped only when it has clearly hung.
const TIMEOUT_MS = 20 * 60 * 1000;

// npm runs on this machine's node, as under `npm test`, not on Bun: the tests
// that install the package take npm from these two, as npm itself sets them.
const npm = (process.env.PATH || '').split(path.delimiter)
  .map((d) => path.join(d || '.', 'npm')).find((f) => fs.existsSync(f));
const npmEnv = process.env.npm_execpath || !npm ? {}
  : { npm_execpath: fs.realpathSync(npm), npm_node_execpath: process.execPath };

const tmp = runTmpdir('handover-bun-test');
const env = { ...process.env, ...npmEnv, ...tmp.env, NO_COLOR: '1' };

const jobs = Math.max(1, Math.min(4, Math.floor((os.availableParallelism?.() ?? os.cpus().length) / 2)));
// ./ makes each a path: a bare name is a filter on file names.
runEachFile(files, (file) => [bun, ['test', `--timeout=${TIMEOUT_MS}`, `./${file}`]],
  { cwd: root, env, jobs, label: 'bun test files' }).then((passed) => {
  const empty = tmp.close();
  process.exit(passed && empty ? 0 : 1);
});
