// The hand-over itself, each in a child node process that becomes another
// program, and the failures after which node goes on as it was.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const util = require('node:util');
const { modulePath, runNode, load, tempDir } = require('./helpers');

const { execvp } = require(modulePath);
const tmp = tempDir('exec');

// Signal numbers in /proc/<pid>/status masks count from 1 at bit 0.
const SIGPIPE = 13;
const SIGXFSZ = 25;
const hasSignal = (hexMask, signal) => ((BigInt(`0x${hexMask}`) >> BigInt(signal - 1)) & 1n) === 1n;

test('the new program runs in the same process, with the argv[0] it was given', () => {
  const r = runNode(`${load}
    console.log(process.pid);
    m.execvp('sh', ['chosen-name', '-c', 'echo $$ $0 "$1"', 'chosen-name', 'two words']);
    console.log('not reached');`);
  assert.equal(r.status, 0, r.stderr);
  const [pid, line] = r.stdout.trim().split('\n');
  assert.equal(line, `${pid} chosen-name two words`);
});

// The binding alone passes the C library's environment on. Node writes
// process.env through to it; Bun never does, so there the search and the
// environment are those the process started with. test/environment.test.js
// covers the package, which passes process.env on every runtime.
test('the program is searched for on PATH, and the environment is passed on', () => {
  const bin = path.join(tmp, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'handover-hello'),
    '#!/bin/sh\necho "found as $0, VAR=$HANDOVER_VAR, KEPT=$HANDOVER_KEPT, GONE=${HANDOVER_GONE-unset}"\n', { mode: 0o755 });
  const writesThrough = !process.versions.bun;
  const r = runNode(`${load}
    if (${writesThrough}) {
      process.env.HANDOVER_VAR = 'set in node';
      delete process.env.HANDOVER_GONE;
    }
    m.execvp('handover-hello', ['handover-hello']);`, {
    env: { PATH: `${path.join(tmp, 'nothing-here')}:${bin}:/usr/bin:/bin`, HANDOVER_KEPT: 'from parent', HANDOVER_GONE: 'x' },
  });
  assert.equal(r.status, 0, r.stderr);
  const changed = writesThrough ? 'VAR=set in node, KEPT=from parent, GONE=unset' : 'VAR=, KEPT=from parent, GONE=x';
  assert.equal(r.stdout, `found as ${path.join(bin, 'handover-hello')}, ${changed}\n`);
});

test('a descriptor kept with doNotCloseOnExit is open under its number; others are closed', () => {
  const kept = path.join(tmp, 'kept.txt');
  fs.writeFileSync(kept, 'kept contents\n');
  const r = runNode(`${load}
    const fs = require('node:fs');
    const keep = fs.openSync(${JSON.stringify(kept)}, 'r');
    const drop = fs.openSync(${JSON.stringify(__filename)}, 'r');
    m.doNotCloseOnExit(keep);
    m.execvp('sh', ['sh', '-c',
      'readlink /proc/$$/fd/$1; cat /proc/$$/fd/$1; test -e /proc/$$/fd/$2 && echo dropped-open || echo dropped-closed',
      'sh', String(keep), String(drop)]);`);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, `${kept}\nkept contents\ndropped-closed\n`);
});

test('stdio works in the new program after node used the pipes, and SIGPIPE is at its default', () => {
  // node made stdin and stdout non-blocking pipes (Bun only stdout: it reads
  // stdin blocking) and ignores SIGPIPE; the new program reads and writes its
  // stdio blocking, with default signals.
  const nonBlocking = process.versions.bun ? [1] : [0, 1];
  const r = runNode(`${load}
    const fs = require('node:fs');
    process.stdin.pause();
    process.stdout.write('from node\\n');
    const flags = (fd) => parseInt(/flags:\\s+([0-7]+)/.exec(fs.readFileSync('/proc/self/fdinfo/' + fd, 'utf8'))[1], 8);
    for (const fd of ${JSON.stringify(nonBlocking)}) {
      if (!(flags(fd) & 0o4000)) throw new Error('the runtime did not make descriptor ' + fd + ' non-blocking');
    }
    m.execvp('sh', ['sh', '-c', 'cat; grep -E "^(SigIgn|SigCgt)" /proc/self/status; ' +
      'grep ^flags /proc/self/fdinfo/0 /proc/self/fdinfo/1; yes | head -n 1']);`, {
    input: 'through the pipe\n'.repeat(1000),
  });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, '', 'yes | head ends quietly, with no broken pipe message');
  const lines = r.stdout.split('\n');
  assert.equal(lines[0], 'from node');
  assert.equal(lines.filter((l) => l === 'through the pipe').length, 1000);
  const mask = (name) => lines.find((l) => l.startsWith(name)).split(/\s+/)[1];
  for (const signal of [SIGPIPE, SIGXFSZ]) {
    assert.equal(hasSignal(mask('SigIgn'), signal), false, `signal ${signal} not ignored`);
    assert.equal(hasSignal(mask('SigCgt'), signal), false, `signal ${signal} not caught`);
  }
  for (const l of lines.filter((x) => x.includes('flags:'))) {
    assert.equal(parseInt(l.split(/\s+/).pop(), 8) & 0o4000, 0, `blocking: ${l}`);
  }
  assert.equal(lines.at(-2), 'y');
});

test('a worker thread can hand the process over', () => {
  const r = runNode(`
    const { Worker } = require('node:worker_threads');
    console.log(process.pid);
    new Worker("require(process.env.HANDOVER_UNDER_TEST).execvp('sh', ['sh', '-c', 'echo from worker $$'])", { eval: true });
    setTimeout(() => console.log('main thread still here'), 30000).unref();`);
  assert.equal(r.status, 0, r.stderr);
  const [pid, line] = r.stdout.trim().split('\n');
  assert.equal(line, `from worker ${pid}`);
});

test('an empty argument list gives the program an empty argv', () => {
  // cat with no arguments at all still copies stdin to stdout.
  const r = runNode(`${load} m.execvp('cat', []);`, { input: 'copied\n' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'copied\n');
});

test('failures name the system error, carry errno, syscall and path, and node goes on', () => {
  const noExec = path.join(tmp, 'not-executable');
  fs.writeFileSync(noExec, '#!/bin/sh\necho should not run\n', { mode: 0o644 });
  const huge = Array.from({ length: 40 }, () => 'x'.repeat(100_000));
  const cases = [
    ['handover-no-such-program', ['x'], 'ENOENT', 'No such file or directory'],
    ['', [], 'ENOENT', 'No such file or directory'],
    ['/', ['/'], 'EACCES', 'Permission denied'],
    [tmp, ['dir'], 'EACCES', 'Permission denied'],
    [noExec, ['x'], 'EACCES', 'Permission denied'],
    [path.join(noExec, 'below'), ['x'], 'ENOTDIR', 'Not a directory'],
    ['true', ['true', ...huge], 'E2BIG', 'Argument list too long'],
  ];
  for (const [file, args, name, text] of cases) {
    assert.throws(() => execvp(file, args), (e) => {
      assert.ok(e instanceof Error);
      assert.equal(e.message, `execvp failed with code ${name}: ${text}`);
      // The same own properties, in the same order, as Node's spawn errors
      // have after their code.
      assert.deepEqual({ ...e }, { code: 'GenericFailure', errno: -os.constants.errno[name], syscall: 'execvp', path: file });
      assert.equal(util.getSystemErrorName(e.errno), name);
      return true;
    }, file);
  }
  // A third argument is the environment: undefined stands for the
  // process's own, anything but an array is refused as the list is; later
  // arguments are ignored.
  assert.throws(() => execvp('handover-no-such-program', ['x'], undefined, 'extra'), /ENOENT/);
  assert.throws(() => execvp('handover-no-such-program', ['x'], 'extra'),
    { message: 'Given napi value is not an array', code: 'InvalidArg' });
});

test('failures that are no system call carry no errno, syscall or path', () => {
  const { doNotCloseOnExit } = require(modulePath);
  const cases = [
    [() => execvp('sh\0', ['sh']), 'GenericFailure'],
    [() => execvp('sh', ['sh', 'a\0b']), 'GenericFailure'],
    [() => execvp(1, []), 'StringExpected'],
    [() => execvp('sh', 'sh'), 'InvalidArg'],
    [() => doNotCloseOnExit('1'), 'NumberExpected'],
  ];
  for (const [call, code] of cases) {
    assert.throws(call, (e) => {
      assert.deepEqual({ ...e }, { code });
      return true;
    }, String(call));
  }
});

test("an exception that the user's setter throws while errno and the rest are set wins", () => {
  const mine = new Error('from the setter');
  Object.defineProperty(Error.prototype, 'syscall', { set() { throw mine; }, configurable: true });
  try {
    assert.throws(() => execvp('handover-no-such-program', ['x']), (e) => e === mine);
  } finally {
    delete Error.prototype.syscall;
  }
});

// The state that a hand-over changes for a moment, as the kernel reports it.
// node changes stdio itself when it first uses the streams (and workers
// forward theirs through the main thread's), so the probe opens them first,
// and node's own change is not counted.
const stateProbe = `
  const fs = require('node:fs');
  process.stdin.pause();
  process.stdout.write('');
  process.stderr.write('');
  const state = () => {
    const status = fs.readFileSync('/proc/self/status', 'utf8');
    return {
      fds: [0, 1, 2].map((fd) => /flags:\\s+([0-7]+)/.exec(fs.readFileSync('/proc/self/fdinfo/' + fd, 'utf8'))[1]),
      ignored: /SigIgn:\\s+(\\S+)/.exec(status)[1],
      caught: /SigCgt:\\s+(\\S+)/.exec(status)[1],
    };
  };`;

// A program that is open for writing: execvp(3) fails with ETXTBSY, which no
// search foresees, so the call is prepared and then undone.
const busy = path.join(tmp, 'busy');
fs.writeFileSync(busy, '#!/bin/sh\n', { mode: 0o755 });
const openBusy = `const busy = ${JSON.stringify(busy)}; require('node:fs').openSync(busy, 'r+');`;

test('a failed call leaves descriptors and signals as they were', () => {
  const r = runNode(`${load}${stateProbe}${openBusy}
    const before = state();
    for (const file of ['handover-no-such-program', '/', busy]) {
      try { m.execvp(file, ['x']); } catch (e) { if (e.code !== 'GenericFailure') throw e; }
    }
    process.stdout.write(JSON.stringify({ before, after: state() }));`, { input: '' });
  assert.equal(r.status, 0, r.stderr);
  const { before, after } = JSON.parse(r.stdout);
  assert.ok(hasSignal(before.ignored, SIGPIPE), 'node ignores SIGPIPE');
  assert.ok(before.fds.some((f) => parseInt(f, 8) & 0o4000), 'node made stdio non-blocking');
  assert.deepEqual(after, before);
});

test('many workers failing at once leave the process as it was', () => {
  const r = runNode(`${load}${stateProbe}${openBusy}
    const { Worker } = require('node:worker_threads');
    const before = state();
    const body = "const m = require(process.env.HANDOVER_UNDER_TEST);" +
      "for (let i = 0; i < 300; i++) { try { m.execvp(" + JSON.stringify(busy) + ", ['x']); } catch (e) {" +
      "  if (!/ETXTBSY/.test(e.message)) throw e; } }";
    const workers = Array.from({ length: 8 }, () => new Worker(body, { eval: true }));
    let failures = 0;
    for (let i = 0; i < 300; i++) { try { m.execvp('/', ['x']); } catch { failures++; } }
    Promise.all(workers.map((w) => new Promise((res, rej) => w.on('error', rej).on('exit', res)))).then((codes) => {
      process.stdout.write(JSON.stringify({ codes, failures, before, after: state() }));
    });`, { input: '' });
  assert.equal(r.status, 0, r.stderr);
  const { codes, failures, before, after } = JSON.parse(r.stdout);
  assert.deepEqual(codes, Array(8).fill(0));
  assert.equal(failures, 300);
  assert.deepEqual(after, before);
});

test('with stdin closed, the new program inherits nothing in its place', () => {
  // Whatever the hand-over opens for itself must not land on a free 0, 1 or
  // 2, which it makes inheritable.
  const r = runNode(`${load}
    require('node:fs').closeSync(0);
    m.execvp('sh', ['sh', '-c', 'test -e /proc/$$/fd/0 && readlink /proc/$$/fd/0 || echo closed']);`);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'closed\n');
});
