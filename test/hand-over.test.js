// handOver(file, args[, options]): the process replaced where the module
// loads; elsewhere the program run as a child that node stands in for, with
// its signals forwarded and its end made node's. "Elsewhere" is a copy of the
// package with process.platform set to another system before it loads, as a
// user there meets it, or with no binary, as on Linux without a build.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const path = require('node:path');
const { packageCopy, runtimeCommand, emulated } = require('./helpers');
const { terminalSentToBoth, FORWARDED } = require('../lib/hand-over.js');

const MiB = 1024 * 1024;
const quoted = (word) => `'${word.replace(/'/g, "'\\''")}'`;

// How the package is met: with the module under test as its build, or with
// none, on this platform or with another one pretended.
const modes = {
  native: { binary: true },
  'child, on macOS': { binary: false, pretend: 'darwin' },
  'child, on Linux without a binary': { binary: false },
};
const nativeAndChild = ['native', 'child, on macOS'];

// A copy of the package met that way, with `script` as main.js (which finds
// the package as `handover`); gives the command that runs it.
function program(t, mode, script) {
  const dir = packageCopy(t, modes[mode]);
  const main = path.join(dir, 'main.js');
  fs.writeFileSync(main, `'use strict';\nconst handover = require('./index.js');\n${script}\n`);
  const [command, args] = runtimeCommand(['-r', path.join(dir, 'pretend.js'), main]);
  return { dir, command, args, argv: [command, ...args] };
}

function runSync(p, options = {}) {
  const r = spawnSync(p.command, p.args, { encoding: 'utf8', timeout: 60_000, maxBuffer: 8 * MiB, cwd: p.dir, ...options });
  if (r.error) throw r.error;
  return r;
}

// Starts the program with its output piped; text(pattern) resolves once
// stdout matches, exited once it and all that holds its output have ended.
// Whatever still runs when the test t ends is killed: the program's process
// group, if it has its own, with anything left in it.
function start(t, p, options = {}) {
  const child = spawn(p.command, p.args, { cwd: p.dir, stdio: ['pipe', 'pipe', 'pipe'], ...options });
  let ended = false;
  child.once('exit', () => { ended = true; });
  t.after(() => {
    try {
      if (options.detached) process.kill(-child.pid, 'SIGKILL');
      else if (!ended) child.kill('SIGKILL');
    } catch {
      // The group is gone.
    }
  });
  let stdout = '';
  let stderr = '';
  let waiting = [];
  child.stdout.setEncoding('utf8').on('data', (chunk) => {
    stdout += chunk;
    for (const w of waiting.filter((x) => x.pattern.test(stdout))) w.resolve();
    waiting = waiting.filter((x) => !x.pattern.test(stdout));
  });
  child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
  const exited = once(child, 'close').then(([status, signal]) => ({ status, signal, stdout, stderr }));
  const text = (pattern) => new Promise((resolve, reject) => {
    if (pattern.test(stdout)) return resolve();
    waiting.push({ pattern, resolve });
    exited.then((r) => reject(new Error(`ended (${r.status ?? r.signal}) before ${pattern}:\n${r.stdout}\n${r.stderr}`)));
  });
  return { child, text, exited, output: () => stdout };
}

test('the pid is kept by the new program or a child has its own, after 1 MiB written before reaches a slow reader', (t) => {
  for (const mode of Object.keys(modes)) {
    const p = program(t, mode, `
      process.stdout.write(process.pid + '\\n' + 'x'.repeat(${MiB}) + '\\n');
      handover.handOver('sh', ['sh', '-c', 'echo "sh $$"']);`);
    const r = spawnSync('sh', ['-c', '"$@" | { sleep 1; cat; }', 'sh', ...p.argv], { encoding: 'utf8', maxBuffer: 8 * MiB });
    assert.equal(r.status, 0, `${mode}: ${r.stderr}`);
    const [pid, filler, sh, rest] = r.stdout.split('\n');
    assert.equal(filler, 'x'.repeat(MiB), `${mode}: all of it, before the program's output`);
    assert.equal(rest, '', mode);
    if (mode === 'native') assert.equal(sh, `sh ${pid}`, mode);
    else assert.match(sh, new RegExp(`^sh (?!${pid}$)\\d+$`), `${mode}: a process of its own`);
  }
});

// Under qemu-user the emulator reports a guest's death by a signal on stderr
// itself, and a terminal's signals reach the emulator's processes.
const underEmulator = emulated && 'qemu-user reports a death by signal itself, and stands between a terminal and its program';

test('node ends as the program does: its exit status, or its signal, which a shell sees as 128+N', { skip: underEmulator }, (t) => {
  // A listener of the program's own for the signal does not keep node alive.
  const cases = [
    ['exit 7', 7, null],
    ['kill -TERM $$', null, 'SIGTERM'],
    ['kill -INT $$', null, 'SIGINT'],
    ['kill -USR1 $$', null, 'SIGUSR1'],
    ['kill -KILL $$', null, 'SIGKILL'],
    ['kill -PIPE $$', null, 'SIGPIPE'], // which node ignores
    // In a shell with nothing preloaded: a sanitizer run's would take the
    // SIGSEGV as a crash of its own, and report it.
    ['LD_PRELOAD= exec sh -c \'kill -SEGV $$\'', null, 'SIGSEGV'],
  ];
  for (const mode of nativeAndChild) {
    for (const [shell, status, signal] of cases) {
      const p = program(t, mode, `
        process.on('SIGTERM', () => {});
        handover.handOver('sh', ['sh', '-c', ${JSON.stringify(shell)}]);`);
      const r = runSync(p);
      assert.deepEqual({ status: r.status, signal: r.signal, stderr: r.stderr }, { status, signal, stderr: '' }, `${mode}: ${shell}`);
    }
    const inShell = spawnSync('sh', ['-c', '"$@"; echo "$?"', 'sh', ...program(t, mode,
      "handover.handOver('sh', ['sh', '-c', 'kill -TERM $$']);").argv], { encoding: 'utf8' });
    assert.equal(inShell.stdout, '143\n', mode);
  }
});

// The child traps every forwarded signal, says which one came, and exits 3.
// Its sleep holds the output pipe open, and is killed with SIGKILL: a
// just-forked shell that has not yet exec'd sleep still has the traps, and
// would take a SIGTERM as one.
const trapAll = (names) => `${names.map((n) => `trap 'echo "got ${n}"; kill -KILL $!; exit 3' ${n.slice(3)};`).join(' ')}
  sleep 1000 & echo ready; wait`;

test('a signal sent to node\'s pid reaches the child, which handles it, and node exits as it does', { timeout: 60_000 }, async (t) => {
  // Started in a session of its own, with no terminal, as a supervisor would.
  const names = FORWARDED.map((s) => s.name).filter((n) => n in require('node:os').constants.signals);
  assert.deepEqual(names, ['SIGINT', 'SIGQUIT', 'SIGHUP', 'SIGWINCH', 'SIGTERM', 'SIGUSR1', 'SIGUSR2']);
  await Promise.all(names.map(async (name) => {
    const p = program(t, 'child, on macOS', `handover.handOver('sh', ['sh', '-c', ${JSON.stringify(trapAll(names))}]);`);
    const run = start(t, p, { detached: true });
    await run.text(/^ready$/m);
    process.kill(run.child.pid, name);
    const r = await run.exited;
    assert.deepEqual(r, { status: 3, signal: null, stdout: `ready\ngot ${name}\n`, stderr: '' }, name);
  }));
});

// In a terminal, Ctrl-C sends SIGINT to the whole foreground process group,
// and Ctrl-\ SIGQUIT: node and the child both get it from the terminal, so
// node must not pass on another, nor die of it. script(1) gives node a pty;
// the character written to it makes the line discipline send the signal. The
// child counts the signals it gets, and reports the count on SIGUSR2, which
// the test sends to node's pid once the child has got the first: node
// handles its signals in the order they came, so a signal that node passed
// on would reach the child before it.
const hasScript = spawnSync('sh', ['-c', 'command -v script']).status === 0;
test('Ctrl-C and Ctrl-\\ in a terminal reach the child once', { skip: (!hasScript && 'no script(1)') || underEmulator, timeout: 60_000 }, async (t) => {
  const keys = [['Ctrl-C', '\x03', 'INT'], ['Ctrl-\\', '\x1c', 'QUIT']];
  for (const [key, character, signal] of keys) {
    const count = `n=0; trap 'n=$((n+1)); echo "${signal} $n"' ${signal}; trap 'echo "count $n"; kill -KILL $!; exit 0' USR2;
      sleep 1000 & echo ready; while :; do wait; done`;
    const p = program(t, 'child, on macOS', `
      console.log('node ' + process.pid);
      handover.handOver('sh', ['sh', '-c', ${JSON.stringify(count)}]);`);
    // script(1) runs its command with $SHELL -c, without a sanitizer preloaded,
    // which would report its own leaks. The shell execs node: one that waited
    // instead (dash) would be in the foreground group too, and die of the signal.
    const run = start(t, { ...p, command: 'script', args: ['-qec', `exec ${p.argv.map(quoted).join(' ')}`, '/dev/null'] },
      { env: { ...process.env, LD_PRELOAD: '', SHELL: '/bin/sh' } });
    await run.text(/^ready\r?$/m);
    const nodePid = Number(/^node (\d+)\r?$/m.exec(run.output())[1]);
    run.child.stdin.write(character);
    await run.text(new RegExp(`${signal} 1\\r?$`, 'm')); // after the terminal's echo, ^C or ^\
    process.kill(nodePid, 'SIGUSR2');
    const r = await run.exited;
    run.child.stdin.end();
    assert.equal(r.status, 0, `${key}: ${r.stdout}${r.stderr}`);
    assert.match(r.stdout, /^count 1\r?$/m, `${key}: ${r.stdout}`);
    assert.doesNotMatch(r.stdout, new RegExp(`${signal} 2`), key);
  }
});

test('a program that cannot start rejects with errno, syscall and path, and node goes on', (t) => {
  const cases = [
    ['handover-no-such-program', -2],
    ['./not-executable', -13],
  ];
  for (const mode of nativeAndChild) {
    const p = program(t, mode, `
      (async () => {
        for (const file of ${JSON.stringify(cases.map(([file]) => file))}) {
          const error = await handover.handOver(file, ['named']).then(() => null, (e) => e);
          console.log(JSON.stringify({ isError: error instanceof Error, errno: error.errno, syscall: error.syscall, path: error.path }));
        }
      })();`);
    fs.writeFileSync(path.join(p.dir, 'not-executable'), 'echo never\n', { mode: 0o644 });
    const r = runSync(p);
    assert.equal(r.status, 0, r.stderr);
    const outcomes = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(outcomes, cases.map(([file, errno]) => ({
      isError: true, errno, syscall: mode === 'native' ? 'execvp' : `spawn ${file}`, path: file,
    })), mode);
  }
});

// Node's stdin, stdout and stderr, and not a descriptor that node opened,
// which it opens close-on-exec (doNotCloseOnExit throws where a child runs).
test('the program gets args[0] as its argv[0], options.env as its environment, and node\'s stdio but no other descriptor', (t) => {
  const shell = 'read line; echo "$0 [$GIVEN] [${HOME-unset}] [$line]"; echo to-stderr >&2; ' +
    '[ -e "/proc/$$/fd/$OPENED" ] && echo "descriptor $OPENED passed"; exit 0';
  for (const mode of nativeAndChild) {
    const p = program(t, mode, `
      const opened = require('node:fs').openSync(__filename, 'r');
      handover.handOver('sh', ['named', '-c', ${JSON.stringify(shell)}],
        { env: { GIVEN: 'given', OPENED: opened, PATH: process.env.PATH } });`);
    const r = runSync(p, { input: 'typed\n' });
    assert.deepEqual({ status: r.status, stdout: r.stdout, stderr: r.stderr },
      { status: 0, stdout: 'named [given] [unset] [typed]\n', stderr: 'to-stderr\n' }, mode);
  }
});

test('an empty args gives the program an empty argv[0], natively and as a child', (t) => {
  for (const mode of nativeAndChild) {
    const r = runSync(program(t, mode, "handover.handOver('sh', []);"), { input: 'echo "[$0]"\n' });
    // Bun's spawn takes an empty argv0 for none, and gives the file.
    const argv0 = mode !== 'native' && process.versions.bun !== undefined ? 'sh' : '';
    assert.deepEqual({ status: r.status, stdout: r.stdout, stderr: r.stderr },
      { status: 0, stdout: `[${argv0}]\n`, stderr: '' }, mode);
  }
});

test('bad arguments reject: with execvp\'s Error where it runs, with Node\'s codes for spawn elsewhere', (t) => {
  const cases = [
    ['1, ["x"]', 'StringExpected', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", "sh"', 'InvalidArg', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", ["sh", 1]', 'StringExpected', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", ["sh"], 1', 'ERR_INVALID_ARG_TYPE', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", ["sh"], { env: "x" }', 'ERR_INVALID_ARG_TYPE', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", ["sh", "a\\u0000b"]', 'GenericFailure', 'ERR_INVALID_ARG_VALUE'],
  ];
  for (const mode of nativeAndChild) {
    const p = program(t, mode, `
      const described = (e) => ({ code: e.code, message: e.message, name: e.name });
      (async () => {
        for (const args of [${cases.map(([args]) => `[${args}]`).join(', ')}]) {
          let thrown = null;
          try { handover.execvp(...args); } catch (e) { thrown = described(e); }
          const pending = handover.handOver(...args);
          const rejected = await pending.then(() => null, described);
          console.log(JSON.stringify({ promise: pending instanceof Promise, rejected, thrown }));
        }
      })();`);
    const r = runSync(p);
    assert.equal(r.status, 0, r.stderr);
    const outcomes = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
    outcomes.forEach(({ promise, rejected, thrown }, i) => {
      const [args, nativeCode, childCode] = cases[i];
      assert.ok(promise, args);
      if (mode === 'native') {
        assert.deepEqual(rejected, thrown, `${args}: the very Error of execvp`);
        assert.equal(rejected.code, nativeCode, args);
      } else {
        assert.equal(rejected.code, childCode, `${args}: ${rejected.message}`);
        assert.match(rejected.message, /^The (argument |property )?['"](file|args|options)/, args);
      }
    });
  }
});

test('in a worker: the native hand-over waits for stdio it cannot see, and a child cannot stand in for the process', (t) => {
  const expected = {
    native: 'ERR_HANDOVER_WORKER_STDIO',
    'child, on macOS': 'ERR_HANDOVER_WORKER_CHILD',
  };
  for (const mode of nativeAndChild) {
    const p = program(t, mode, `
      const { Worker } = require('node:worker_threads');
      new Worker("require('./index.js').handOver('sh', ['sh', '-c', 'echo ran']).catch((e) => console.error(e.code))",
        { eval: true });`);
    const r = runSync(p);
    assert.deepEqual({ status: r.status, stdout: r.stdout, stderr: r.stderr }, { status: 0, stdout: '', stderr: `${expected[mode]}\n` }, mode);
  }
});

test('a terminal\'s signal is taken to have reached the child when both are in its foreground group', () => {
  // /proc/PID/stat: pid (name) state ppid pgrp session tty_nr tpgid ...
  const stat = (pgrp, tpgid, name = 'node') => `100 (${name}) S 1 ${pgrp} ${pgrp} 34816 ${tpgid} 4194560 0`;
  const never = () => assert.fail('not asked');
  const cases = [
    ['in the foreground, the child in the group', 'linux', stat(7, 7), stat(7, 7), never, true],
    ['a name with spaces and parentheses', 'linux', stat(7, 7, 'a b) S 1 2'), stat(7, 7), never, true],
    ['the child gone, its stat unread', 'linux', stat(7, 7), null, never, true],
    ['in the background', 'linux', stat(7, 9), stat(7, 9), never, false],
    ['no terminal', 'linux', stat(7, -1), stat(7, -1), never, false],
    ['the child in a group of its own', 'linux', stat(7, 7), stat(8, 7), never, false],
    ['no /proc, a terminal', 'darwin', null, null, () => true, true],
    ['no /proc, no terminal', 'darwin', null, null, () => false, false],
    ['Windows: the console signals every process on it', 'win32', null, null, never, true],
  ];
  for (const [name, platform, own, child, terminal, expected] of cases) {
    assert.equal(terminalSentToBoth({ platform, own, child, terminal }), expected, name);
  }
});
