// The prepared window from inside, and its undoing when the exec fails. A
// stand-in for the exec (test/fixtures/exec-meanwhile.c, preloaded) looks at
// the descriptors while the window is open, then does what another thread
// might meanwhile: sets O_APPEND on a kept descriptor and installs a SIGPIPE
// handler. The undo must put back only the bits that the window changed
// (O_NONBLOCK, FD_CLOEXEC on 0, the SIGPIPE disposition), and only where
// they still stand as the window left them: the other thread's changes stay.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { modulePath, tempDir, runtimeCommand, emulated, buildFixture, cachedDeno } = require('./helpers');

const { O_NONBLOCK, O_APPEND } = fs.constants;
const O_CLOEXEC = 0o2000000;


// Deno too, where it is at hand: the fixture runs there unchanged.
const deno = cachedDeno();
const runtimes = [
  ['the runtime under test', (args) => runtimeCommand(args),
    emulated && 'the preloaded stand-in is built for this machine, not for the emulated runtime'],
  ['Deno', (args) => [deno, ['run', '-A', ...args]],
    deno === null ? 'no Deno for this platform in the runtime cache (bash scripts/setup/runtimes.sh deno installs it)'
      : /libasan/.test(process.env.LD_PRELOAD || '') && 'Deno under a preloaded sanitizer reports leaks of its own'],
];

// [what another thread does meanwhile (the fixture's environment), what the
// kept descriptor's flags must be after the undo, from its flags before]
const meanwhileCases = [
  ['sets O_APPEND on the kept descriptor', {}, (before) => before | O_APPEND],
  // A new file on the number: the undo's O_NONBLOCK is not for it.
  ['dup2()s a new blocking pipe onto the kept descriptor', { HANDOVER_MEANWHILE_DUP2: '1' }, () => fs.constants.O_RDONLY],
];

for (const [runtime, command, skip] of runtimes) for (const [meanwhileWhat, meanwhileEnv, keptAfter] of meanwhileCases) {
  test(`the window from inside, and an undo that keeps what another thread changed meanwhile (it ${meanwhileWhat}): ${runtime}`, { skip }, (t) => {
    const dir = tempDir('undo', t);
    const meanwhile = buildFixture('exec-meanwhile', dir, ['-shared', '-fPIC']);
    const file = path.join(dir, 'program');
    fs.writeFileSync(file, '#!/bin/sh\n', { mode: 0o755 });
    const scratch = path.join(dir, 'scratch');
    fs.writeFileSync(scratch, '');
    const report = path.join(dir, 'report');
    const r = spawnSync(...command([path.join(__dirname, 'fixtures/failed-exec-state.mjs'), modulePath, file, scratch]), {
      encoding: 'utf8',
      // stdin a pipe, which node makes non-blocking on start-up
      input: '',
      env: {
        ...process.env,
        NO_COLOR: '1',
        LD_PRELOAD: [process.env.LD_PRELOAD, meanwhile].filter(Boolean).join(':'),
        HANDOVER_MEANWHILE_FILE: file,
        HANDOVER_MEANWHILE_REPORT: report,
        ...meanwhileEnv,
      },
    });
    assert.equal(r.status, 0, r.stderr);
    const numbers = (state) => ({ ...state, flags: Object.fromEntries(Object.entries(state.flags).map(([fd, f]) => [fd, parseInt(f, 8)])) });
    const out = JSON.parse(r.stdout);
    const [before, after] = [numbers(out.before), numbers(out.after)];
    const { fds: [kept, stdin, closeOnExec], message } = out;
    assert.match(message, /^execvp failed with code ETXTBSY: /);

    // Inside: every descriptor that the program would inherit is blocking,
    // and 0 inheritable; one that is close-on-exec is left as it was.
    const inside = Object.fromEntries(fs.readFileSync(report, 'utf8').trim().split('\n')
      .map((line) => line.split(' ')).map(([fd, flags, cloexec]) => [fd, { flags: parseInt(flags, 8), cloexec: cloexec === '1' }]));
    const flagsBefore = (fd) => before.flags[fd];
    assert.notEqual(flagsBefore(kept) & O_NONBLOCK, 0);
    assert.deepEqual(inside[kept], { flags: flagsBefore(kept) & ~O_NONBLOCK & ~O_CLOEXEC, cloexec: false }, 'kept');
    assert.deepEqual(inside[stdin], { flags: flagsBefore(stdin) & ~O_NONBLOCK & ~O_CLOEXEC, cloexec: false }, 'stdin');
    assert.deepEqual(inside[closeOnExec], { flags: flagsBefore(closeOnExec) & ~O_CLOEXEC, cloexec: true }, 'close-on-exec');

    // After: the window's changes undone, the other thread's kept.
    assert.deepEqual(after, {
      flags: { ...before.flags, [kept]: keptAfter(flagsBefore(kept)) },
      SIGPIPE: 'caught',
      SIGXFSZ: before.SIGXFSZ,
    });
  });
}
