// The failures that go through the prepared window, as cases for the stall
// loops of test/workers.test.js and for scripts/checks/window-stress.js: a worker
// fails in a loop while the main thread answers each 64 KiB of stdin with a
// line, sent from setImmediate (test/fixtures/answer-stdin.js).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { buildFixture } = require('./helpers');

// [what, the call's file and args (a number in args stands for an argument
// of that many bytes, made in the child) and the command that the program
// runs under, from the files made in dir; the error it must give; whether it
// must go through the window, which no search can foresee].
const windowCases = [
  ['ETXTBSY', (dir) => ({ file: path.join(dir, 'busy'), args: ['busy'] }), 'ETXTBSY', true],
  ['E2BIG, one argument of 128 KiB', () => ({ file: 'true', args: ['true', 128 * 1024] }), 'E2BIG'],
  ['ENOENT from a #! line naming a missing interpreter', (dir) => {
    const orphan = path.join(dir, 'orphan-script');
    fs.writeFileSync(orphan, '#!/handover-no-such-interpreter\n', { mode: 0o755 });
    return { file: orphan, args: ['orphan'] };
  }, 'ENOENT'],
  ['a missing program, with faccessat2 refused by seccomp', (dir) => ({
    file: 'handover-no-such-program', args: ['x'], prefix: [buildFixture('deny-syscall', dir), 'faccessat2', 'EPERM'],
  }), 'ENOENT'],
  // With every way of looking refused, the search cannot tell, and only the
  // exec can.
  ['a missing program, with faccessat2, faccessat and statx refused by seccomp', (dir) => ({
    file: 'handover-no-such-program', args: ['x'],
    prefix: [buildFixture('deny-syscall', dir), 'faccessat2,faccessat,statx', 'ENOSYS'],
  }), 'ENOENT', true],
];

// [command, args] that run the runtime under test with args, under the
// case's prefix (the seccomp filter), if any.
const underPrefix = (prefix, [command, args]) =>
  (prefix.length ? [prefix[0], [...prefix.slice(1), command, ...args]] : [command, args]);

// The program that answers; it finds its case in HANDOVER_CASE and the
// module in HANDOVER_UNDER_TEST.
const answeringProgram = path.join(__dirname, 'fixtures/answer-stdin.js');

// A path of 49 empty directories, then the one with the busy program.
function fiftyEntries(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  const busy = path.join(bin, 'busy');
  fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
  const empties = Array.from({ length: 49 }, (_, i) => path.join(dir, `e${i}`));
  for (const e of empties) fs.mkdirSync(e);
  return { busy, env: [`PATH=${[...empties, bin].join(':')}`] };
}

module.exports = { windowCases, underPrefix, answeringProgram, fiftyEntries };
