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
const { packageCopy, runtimeCommand, emulated, cachedDeno } = require('./helpers');
const { terminalSentToBoth, FORWARDED } = require('../lib/forward-signals.js');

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

// Deno beside the runtime under test, where the runtime cache has it: the
// stand-in's ways differ most there.
const deno = cachedDeno();
const runtimes = ['under test',
  ...(deno !== null && !/libasan/.test(process.env.LD_PRELOAD || '') ? ['deno'] : [])];

// A copy of the package met that way, with `script` as main.js (which finds
// the package as `handover`); gives the command that runs it, under the
// runtime under test or under Deno (with `permissions`, all by default).
function program(t, mode, script, { runtime = 'under test', permissions = ['-A'] } = {}) {
  const dir = packageCopy(t, modes[mode]);
  const main = path.join(dir, 'main.js');
  const loaded = `'use strict';\nconst handover = require('./index.js');\n${script}\n`;
  if (runtime === 'deno') {
    // No preload under Deno: the platform is pretended first thing.
    const cjs = path.join(dir, 'main.cjs');
    fs.writeFileSync(cjs, fs.readFileSync(path.join(dir, 'pretend.js'), 'utf8') + loaded);
    const args = ['run', ...permissions, cjs];
    return { dir, command: deno, args, argv: [deno, ...args] };
  }
  fs.writeFileSync(main, loaded);
  const [command, args] = runtimeCommand(['-r', path.join(dir, 'pretend.js'), main]);
  return { dir, command, args, argv: [command, ...args] };
}

// Every runtime and way the package is met, each as "mode, runtime".
const everyWay = (modeList) => runtimes.flatMap((runtime) => modeList.map((mode) => ({ mode, runtime, name: `${mode}, ${runtime}` })));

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

test('bad arguments reject handOver with Node\'s codes on either path, while execvp keeps its own', (t) => {
  // [arguments, execvp's code, handOver's code on both paths]
  const cases = [
    ['1, []', 'StringExpected', 'ERR_INVALID_ARG_TYPE'],
    ['1, ["x"]', 'StringExpected', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", "sh"', 'InvalidArg', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", ["sh", 2]', 'StringExpected', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", ["sh"], 1', 'ERR_INVALID_ARG_TYPE', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", ["sh"], { env: "x" }', 'ERR_INVALID_ARG_TYPE', 'ERR_INVALID_ARG_TYPE'],
    ['"sh", ["sh", "a\\u0000b"]', 'GenericFailure', 'ERR_INVALID_ARG_VALUE'],
    ['"s\\u0000h", ["sh"]', 'GenericFailure', 'ERR_INVALID_ARG_VALUE'],
    ['"sh", ["sh"], { env: { A: "a\\u0000b" } }', null, 'ERR_INVALID_ARG_VALUE'],
  ];
  const seen = {};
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
    seen[mode] = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
    seen[mode].forEach(({ promise, rejected, thrown }, i) => {
      const [args, execvpCode, code] = cases[i];
      assert.ok(promise, args);
      assert.equal(rejected.code, code, `${mode}, ${args}: ${rejected.message}`);
      assert.match(rejected.message, /^The (argument |property )?['"](file|args|options)/, args);
      if (mode === 'native' && execvpCode !== null) assert.equal(thrown.code, execvpCode, `${args}: execvp as it was`);
    });
  }
  assert.deepEqual(seen.native.map((o) => o.rejected), seen['child, on macOS'].map((o) => o.rejected), 'the same Error on both paths');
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
  // A hang-up: the terminal gone from node's stat, node's place when the
  // child started counts. The stat's pid is 100, so session 100 is node's.
  const led = (pgrp, tpgid) => `100 (node) S 1 ${pgrp} 100 34816 ${tpgid} 4194560 0`;
  const gone = stat(7, -1).replace(' 34816 ', ' 0 ');
  const hangUps = [
    ['a job of a shell, the shell passing it on to the group', gone, stat(7, 7), stat(7, 7), true],
    ['a background job of a shell', gone, stat(7, 9), stat(7, 9), true],
    ['node leading the session: the kernel tells node alone', gone, led(100, 100), led(100, 100), false],
    ['the child in a group of its own', gone, stat(7, 7), stat(8, 7), false],
    ['no terminal when the child started', gone, stat(7, -1), stat(7, -1), false],
    ['the terminal still there: as any signal of its', stat(7, 7), stat(7, 7), stat(7, 7), true],
  ];
  for (const [name, own, before, child, expected] of hangUps) {
    assert.equal(terminalSentToBoth({ platform: 'linux', own, child, before, hangUp: true, terminal: never }), expected, name);
    if (name.startsWith('the terminal still')) continue;
    assert.equal(terminalSentToBoth({ platform: 'linux', own, child, before, terminal: () => false }), false, `${name}: not a hang-up`);
  }
});

// Once the child runs, node stands in for it: what is typed from then on is
// the child's. The child says when it runs, then reads three lines, written
// one by one after that. Five runs of each, as a lost line is a race.
test('input typed after the hand-over reaches the program, whatever node read before', { timeout: 30_000 }, async (t) => {
  const reader = "['sh', ['sh', '-c', 'echo ready; read a; read b; read c; echo \"got $a|$b|$c\"']]";
  const before = [
    ['a readline question asked and closed', `
      const rl = require('node:readline').createInterface({ input: process.stdin, output: process.stdout });
      rl.question('name? ', () => { rl.close(); handover.handOver(...${reader}); });`, 'me\n'],
    ['a \'data\' listener still on', `
      process.stdin.on('data', (d) => console.log('node read ' + JSON.stringify(String(d))));
      console.log('name? ');
      process.stdin.once('data', () => handover.handOver(...${reader}));`, 'me\n'],
  ];
  for (const { mode, runtime, name } of everyWay(nativeAndChild)) {
    for (const [what, script, answer] of before) {
      await Promise.all(Array.from({ length: 5 }, async () => {
        const run = start(t, program(t, mode, script, { runtime }));
        await run.text(/name\? /);
        run.child.stdin.write(answer);
        await run.text(/ready$/m);
        for (const line of ['one\n', 'two\n', 'three\n']) run.child.stdin.write(line);
        run.child.stdin.end();
        const r = await run.exited;
        assert.deepEqual({ status: r.status, tail: r.stdout.slice(r.stdout.indexOf('ready')), stderr: r.stderr },
          { status: 0, tail: 'ready\ngot one|two|three\n', stderr: '' }, `${name}: ${what}\n${r.stdout}`);
      }));
    }
  }
});

// The child counts the signals it gets of one kind, and reports the count on
// SIGUSR2, which the test sends to node's pid once the child has got the
// first: node handles its signals in the order they came, so a second one
// that node passed on would reach the child before it. The program's own
// listener for the signal would print and exit 130.
const counting = (signal) => `n=0; trap 'n=$((n+1)); echo "${signal} $n"' ${signal}; ` +
  `trap 'echo "count $n"; kill -KILL $!; exit 5' USR2; sleep 1000 & echo ready; while :; do wait; done`;
const listening = (signal) => `
  process.on('SIG${signal}', () => { console.log('listener ran'); process.exit(130); });
  console.log('node ' + process.pid);
  handover.handOver('sh', ['sh', '-c', ${JSON.stringify(counting(signal))}]);`;

async function countSignals(t, run, signal, send) {
  await run.text(/^ready$/m);
  const nodePid = Number(/^node (\d+)$/m.exec(run.output())[1]);
  send(nodePid);
  await run.text(new RegExp(`^${signal} 1$`, 'm'));
  process.kill(nodePid, 'SIGUSR2');
  return run.exited;
}

test('a signal after the hand-over reaches the child once, and not the program\'s listener; node ends as the child', { skip: underEmulator, timeout: 120_000 }, async (t) => {
  // Natively `timeout` signals the program itself, at its pid and in its
  // group, which the kernel may deliver twice: nothing of handover's there.
  const senders = [
    ['SIGINT to node\'s pid', 'INT', nativeAndChild, (run) => ({ ...run }), (pid) => process.kill(pid, 'SIGINT')],
    ['SIGTERM to node\'s pid', 'TERM', nativeAndChild, (run) => ({ ...run }), (pid) => process.kill(pid, 'SIGTERM')],
    // SIGALRM makes timeout(1) act as when its time is up: SIGTERM to node's
    // pid, then to its own process group, which node is in.
    ['timeout -s TERM, its time up', 'TERM', ['child, on macOS'],
      (p) => ({ ...p, command: 'timeout', args: ['--preserve-status', '-s', 'TERM', '1000', p.command, ...p.args] }),
      null],
  ];
  for (const [sender, signal, modeList, wrap, send] of senders) {
    for (const { mode, runtime, name } of everyWay(modeList)) {
      const run = start(t, wrap(program(t, mode, listening(signal), { runtime })), { detached: true });
      const r = await countSignals(t, run, signal, send ?? (() => process.kill(run.child.pid, 'SIGALRM')));
      assert.deepEqual({ status: r.status, stdout: r.stdout.replace(/^node \d+\n/, ''), stderr: r.stderr },
        { status: 5, stdout: `ready\n${signal} 1\ncount 1\n`, stderr: '' }, `${sender}, ${name}`);
    }
  }
});

// A write that fails does not keep the program from running: its output had
// no reader, or no stream, either way.
test('the program runs when the flush fails: stdout piped to head -c1, or destroyed with 1 MiB in it', { timeout: 120_000 }, (t) => {
  const cases = [
    ['piped to head -c1', '"$@" | head -c1', `process.stdout.write('x'.repeat(${MiB}));`, 'x'],
    ['destroyed', '"$@" | { sleep 1; cat >/dev/null; }', `process.stdout.write('x'.repeat(${MiB})); process.stdout.destroy();`, ''],
  ];
  for (const { mode, runtime, name } of everyWay(nativeAndChild)) {
    for (const [what, shell, script, stdout] of cases) {
      const p = program(t, mode, `${script}
        handover.handOver('sh', ['sh', '-c', 'echo ran >&2']).catch((e) => console.error('rejected', e.code));`, { runtime });
      const r = spawnSync('sh', ['-c', shell, 'sh', ...p.argv], { encoding: 'utf8', cwd: p.dir, timeout: 60_000 });
      assert.deepEqual({ status: r.status, stdout: r.stdout, stderr: r.stderr }, { status: 0, stdout, stderr: 'ran\n' }, `${name}: ${what}`);
    }
  }
});

// An interactive bash in a terminal that script(1) gives it, with job
// control, to which the test types; gives what start() does, and type(line).
const hasBash = spawnSync('sh', ['-c', 'command -v bash']).status === 0;
const noTerminal = (!hasScript && 'no script(1)') || (!hasBash && 'no bash') || underEmulator;
// The shell runs without the sanitizer that a sanitizer run preloads; the
// program it starts gets it back, as the sanitized module needs it.
const preload = process.env.LD_PRELOAD ? `LD_PRELOAD=${quoted(process.env.LD_PRELOAD)} ` : '';
function interactiveShell(t, p) {
  const run = start(t, { ...p, command: 'script', args: ['-qec', 'bash --norc --noprofile -i', '/dev/null'] },
    { env: { ...process.env, LD_PRELOAD: '', SHELL: '/bin/sh', PS1: '$ ', HISTFILE: '/dev/null' } });
  return { ...run, type: (line) => run.child.stdin.write(`${line}\n`) };
}

// Natively, the job stops with the program; with a child, node stops too,
// or the shell would wait for it for ever, and `fg` goes on with both.
test('a program that suspends itself stops the job in a terminal, and fg resumes it', { skip: noTerminal, timeout: 120_000 }, async (t) => {
  for (const { mode, runtime, name } of everyWay(nativeAndChild)) {
    const p = program(t, mode, "handover.handOver('sh', ['sh', '-c', 'echo before; kill -STOP $$; echo after; exit 4']);", { runtime });
    const run = interactiveShell(t, p);
    await run.text(/\$ $/);
    run.type(`cd ${quoted(p.dir)} && ${preload}${p.argv.map(quoted).join(' ')}`);
    await run.text(/Stopped/);
    run.type('fg');
    await run.text(/^after\r?$/m);
    run.type('echo "status $?"');
    await run.text(/^status \d+\r?$/m);
    run.type('exit');
    const r = await run.exited;
    assert.match(r.stdout, /^status 4\r?$/m, `${name}: ${r.stdout}`);
  }
});

// Until a given file holds `pattern`, looked at every 20 ms, and no longer
// than the test t runs (its own timeout bounds the wait).
async function fileHolds(t, file, pattern) {
  for (;;) {
    const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
    if (pattern.test(text)) return text;
    if (t.signal?.aborted) throw new Error(`${file} never held ${pattern}: ${JSON.stringify(text)}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The terminal hangs up (script(1) killed, its pty's master closed). The
// kernel tells the session's leader: an interactive shell, which passes it
// on to its jobs' groups, or node itself, run as the leader. Either way the
// child hears of it once, counted in a file, as its terminal is gone.
test('a terminal\'s hang-up reaches the child once, as a shell\'s job or as the session\'s leader', { skip: noTerminal, timeout: 120_000 }, async (t) => {
  const count = 'n=0; trap \'n=$((n+1)); echo "HUP $n" >>"$OUT"\' HUP; ' +
    'trap \'echo "count $n" >>"$OUT"; kill -KILL $!; exit 5\' USR2; sleep 1000 & echo "ready $$"; while :; do wait; done';
  const ways = [
    ['a job of an interactive shell', (p, command) => {
      const run = interactiveShell(t, p);
      run.text(/\$ $/).then(() => run.type(command('')), () => {});
      return run;
    }],
    ['the session\'s leader', (p, command) => start(t, { ...p, command: 'script', args: ['-qec', command('exec '), '/dev/null'] },
      { env: { ...process.env, LD_PRELOAD: '', SHELL: '/bin/sh' } })],
  ];
  for (const { mode, runtime, name } of everyWay(nativeAndChild)) {
    for (const [way, run] of ways) {
      const p = program(t, mode, `console.log('node ' + process.pid);
        handover.handOver('sh', ['sh', '-c', ${JSON.stringify(count)}]);`, { runtime });
      const out = path.join(p.dir, 'signals');
      const started = run(p, (exec) => `cd ${quoted(p.dir)} && OUT=${quoted(out)} ${preload}${exec}${p.argv.map(quoted).join(' ')}`);
      await started.text(/^ready \d+\r?$/m);
      const nodePid = Number(/^node (\d+)\r?$/m.exec(started.output())[1]);
      const childPid = Number(/^ready (\d+)\r?$/m.exec(started.output())[1]);
      t.after(() => {
        for (const pid of new Set([nodePid, childPid])) {
          try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
        }
      });
      started.child.kill('SIGKILL');
      await fileHolds(t, out, /^HUP 1$/m);
      process.kill(nodePid, 'SIGUSR2');
      assert.equal(await fileHolds(t, out, /^count/m), 'HUP 1\ncount 1\n', `${name}, ${way}`);
    }
  }
});

// Deno asks on the terminal for a permission neither granted nor denied, and
// blocks meanwhile. Granted only the package's directory and what a child
// needs, it asks for nothing: at load, where it has no --allow-ffi for the
// binary, nor when Ctrl-C comes and node would look at /proc.
test('under Deno in a terminal, handover asks for no permission, at load or later', { skip: (deno === null && 'no Deno in the runtime cache') || noTerminal || (!runtimes.includes('deno') && 'Deno under a preloaded sanitizer'), timeout: 60_000 }, async (t) => {
  for (const mode of ['native', 'child, on Linux without a binary']) {
    const p = program(t, mode, `console.log('node ' + process.pid + ' ' + handover.supported);
      handover.handOver('sh', ['sh', '-c', ${JSON.stringify(counting('INT'))}]);`, { runtime: 'deno', permissions: [] });
    const permissions = [`--allow-read=${p.dir}`, '--allow-run', '--allow-env'];
    const argv = [deno, 'run', ...permissions, ...p.args.slice(1)];
    const run = start(t, { ...p, command: 'script', args: ['-qec', `exec ${argv.map(quoted).join(' ')}`, '/dev/null'] },
      { env: { ...process.env, LD_PRELOAD: '', SHELL: '/bin/sh' } });
    await run.text(/^ready\r?$/m);
    const [, nodePid, supported] = /^node (\d+) (\w+)\r?$/m.exec(run.output());
    run.child.stdin.write('\x03');
    await run.text(/INT 1\r?$/m);
    process.kill(Number(nodePid), 'SIGUSR2');
    const r = await run.exited;
    run.child.stdin.end();
    assert.equal(supported, 'false', `${mode}: no ffi, no native module`);
    assert.doesNotMatch(r.stdout, /Deno requests/, mode);
    assert.match(r.stdout, /^count 1\r?$/m, `${mode}: ${r.stdout}`);
  }
});

// A worker's output goes to the main thread's stdout after the worker has
// written it (under Node and Bun; Deno's worker writes it itself): the main
// thread waits for the end of the streams that pass it on, then hands over.
test('a main thread that waits for its worker\'s output as documented hands all of it over', { timeout: 120_000 }, async (t) => {
  const script = `
    const { Worker } = require('node:worker_threads');
    const { once } = require('node:events');
    const { finished } = require('node:stream/promises');
    const worker = new Worker("process.stdout.write('w'.repeat(${MiB}) + '\\\\n')", { eval: true });
    const passing = [worker.stdout, worker.stderr].filter((stream) => stream.readableFlowing);
    Promise.all([once(worker, 'exit'), ...passing.map((stream) => finished(stream))])
      .then(() => handover.handOver('sh', ['sh', '-c', 'echo tail']));`;
  for (const { mode, runtime, name } of everyWay(nativeAndChild)) {
    const p = program(t, mode, script, { runtime });
    const runs = await Promise.all(Array.from({ length: 10 }, () => new Promise((resolve) => {
      const child = spawn('sh', ['-c', '"$@" | { sleep 1; wc -c; }', 'sh', ...p.argv], { cwd: p.dir, stdio: ['ignore', 'pipe', 'inherit'] });
      let out = '';
      child.stdout.on('data', (d) => { out += d; });
      child.on('close', () => resolve(Number(out.trim())));
    })));
    assert.deepEqual(runs, Array(10).fill(MiB + 1 + 'tail\n'.length), name);
  }
});

// execvp runs a script with no #! line with /bin/sh, and so does Node's
// spawn; Bun's spawn refuses it, and its Error then names the file as Node
// would.
test('a script with no #! line runs, or, where the runtime\'s spawn refuses it, rejects naming the file', (t) => {
  for (const { mode, runtime, name } of everyWay(nativeAndChild)) {
    const p = program(t, mode, `
      handover.handOver('./no-line', ['named', 'given']).catch((e) =>
        console.log(JSON.stringify({ code: e.code, errno: e.errno, syscall: e.syscall, path: e.path })));`, { runtime });
    fs.writeFileSync(path.join(p.dir, 'no-line'), 'echo "ran $1"\n', { mode: 0o755 });
    const r = runSync(p);
    const refused = process.versions.bun !== undefined && runtime === 'under test' && mode !== 'native';
    assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    assert.equal(r.stdout, refused ? `${JSON.stringify({ code: 'ENOEXEC', errno: -8, syscall: 'spawn ./no-line', path: './no-line' })}\n` : 'ran given\n', name);
  }
});
