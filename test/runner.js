// How to start another process of the runtime under test. An arm64 node on
// an x64 machine runs under qemu-aarch64, and so must every node it starts,
// as no binfmt_misc handler is registered for it: HANDOVER_RUNNER holds that
// command prefix, space-separated. Shared by the tests, the smoke run and the
// runners in scripts/test/.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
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

// Every test file, as paths from the root: node's runner (scripts/test/test.js)
// and Bun's (scripts/test/bun-test.js) run the same list; a test that does not
// apply to a runtime skips itself there and says why.
function testFiles(root) {
  return fs.readdirSync(path.join(root, 'test'))
    .filter((f) => f.endsWith('.test.js'))
    .sort()
    .map((f) => path.join('test', f));
}

// A TMPDIR of the run's own, named from PREFIX: env holds it, for the tests'
// environment, and close() removes it and says whether it was empty, as a
// test that leaves files behind fails the run.
function runTmpdir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `${prefix}-`));
  return {
    // npm and tsc turn on node's compile cache, which Node 22 and later keep
    // under TMPDIR: it stays off for the run.
    env: { TMPDIR: dir, NODE_DISABLE_COMPILE_CACHE: '1' },
    close() {
      const left = fs.readdirSync(dir);
      fs.rmSync(dir, { recursive: true, force: true });
      if (left.length > 0) console.error(`the tests left ${left.length} entries in TMPDIR: ${left.sort().join(', ')}`);
      return left.length === 0;
    },
  };
}

// Runs each file in a process of its own (commandOf(file) gives [command,
// args]), `jobs` at a time, and prints each one's output whole when it ends,
// then the files that failed and a count. Resolves to true when all passed.
function runEachFile(files, commandOf, { cwd, env, jobs, label }) {
  const queue = [...files];
  const failed = [];
  const worker = () => new Promise((resolve) => {
    const next = () => {
      const file = queue.shift();
      if (!file) return resolve();
      const child = spawn(...commandOf(file), { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      child.stdout.on('data', (d) => { out += d; });
      child.stderr.on('data', (d) => { out += d; });
      child.on('close', (status, signal) => {
        process.stdout.write(`# ${file}\n${out}`);
        if (status !== 0) failed.push(`${file} (${status ?? signal})`);
        next();
      });
    };
    next();
  });
  return Promise.all(Array.from({ length: jobs }, worker)).then(() => {
    for (const f of failed) console.log(`not ok: ${f}`);
    console.log(`${label}: ${files.length - failed.length} passed, ${failed.length} failed`);
    return failed.length === 0;
  });
}

module.exports = { emulated, runtimeCommand, testFiles, runTmpdir, runEachFile };
