// A smoke run of handover under another JavaScript runtime (Bun, Deno; node
// works too), against the binary that index.js picks:
//   bun test/smoke/smoke.mjs
//   deno run -A test/smoke/smoke.mjs
// It checks the load and export order, that doNotCloseOnExit clears
// FD_CLOEXEC, errors' messages, codes and system error members, a hand-over
// in a child process (the same pid, working stdout and a kept descriptor),
// what descriptorOf can see here, that flushStdio and the last-write recipe
// deliver 1 MiB to a slow reader, and that the environment a hand-over
// passes on is process.env of the thread that hands over, or the env option;
// and handOver: natively, and as a child where the package has no binary and
// the platform is another (signals forwarded, Ctrl-C in a pty passed on
// once, node ending as the child does), also from a `bun build` bundle, and
// under Deno without --allow-ffi. Ends with the line "<runtime>: N passed, N
// failed" and exits non-zero on any failure.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { createRequire } from 'node:module';
import net from 'node:net';
import dgram from 'node:dgram';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const self = fileURLToPath(import.meta.url);
const modulePath = process.env.HANDOVER_MODULE || path.resolve(path.dirname(self), '../..');
const runtime = globalThis.Deno ? 'deno' : process.versions.bun ? 'bun' : 'node';
const O_CLOEXEC = 0o2000000;

// Whether the runtime runs under an emulator, through the prefix that
// HANDOVER_RUNNER names, and how to start it again so.
const { emulated: emulatedRun, runtimeCommand } = require('../runner.js');

// How to start this same script again under the same runtime; an emulated
// runtime (Bun for arm64 under qemu-aarch64) through the prefix.
function selfCommand(...args) {
  if (runtime === 'deno') return [globalThis.Deno.execPath(), ['run', '-A', self, ...args]];
  return runtimeCommand([self, ...args]);
}

function fdFlags(fd) {
  const info = fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'utf8');
  return parseInt(/^flags:\s+([0-7]+)/m.exec(info)[1], 8);
}

function thrown(f) {
  try {
    f();
  } catch (e) {
    return { message: e.message, isError: e instanceof Error, ...e };
  }
  assert.fail('did not throw');
}

// Runs this script again in `mode`, its stdout piped to a reader that starts
// a second late, and gives the number of bytes that reached the reader.
function bytesThroughSlowPipe(mode) {
  const [command, args] = selfCommand(mode);
  const r = spawnSync('sh', ['-c', '"$@" | { sleep 1; wc -c; }', 'sh', command, ...args],
    { encoding: 'utf8', timeout: 60_000, env: { ...process.env, NO_COLOR: '1' } });
  assert.equal(r.status, 0, r.stderr);
  return Number(r.stdout.trim());
}

// The inode of the socket that descriptor fd of process pid is.
const socketInode = (pid, fd) => /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1];

// The child: keep a descriptor, then hand over to sh, which reports its pid,
// its argv[0] and what it reads through the descriptor.
if (process.argv[2] === 'child') {
  const { execvp, doNotCloseOnExit } = require(modulePath);
  const fd = fs.openSync(process.argv[3], 'r');
  doNotCloseOnExit(fd);
  process.stdout.write(`child ${process.pid}\n`);
  execvp('sh', ['smoke-sh', '-c', `echo "sh $$ $0"; cat /dev/fd/${fd}`]);
}

// Children that write more than a pipe holds, wait for it to drain, and hand
// over to sh, which adds "tail\n": 1,048,582 bytes in all.
const MiB = 1024 * 1024;
if (process.argv[2] === 'flush') {
  const { execvp, flushStdio } = require(modulePath);
  process.stdout.write('x'.repeat(MiB) + '\n');
  await flushStdio();
  execvp('sh', ['sh', '-c', 'echo tail']);
}
// The same from a worker, which reports a refusal on stderr.
if (process.argv[2] === 'worker-flush') {
  const { Worker } = await import('node:worker_threads');
  new Worker(`const { execvp, flushStdio } = require(${JSON.stringify(modulePath)});
    process.stdout.write('x'.repeat(${MiB}) + '\\n');
    flushStdio().then(() => execvp('sh', ['sh', '-c', 'echo tail']), (e) => console.error(e.code));`, { eval: true });
  setTimeout(() => {}, 30_000).unref();
}
// The same after end(), and corked twice: every byte still arrives.
if (process.argv[2] === 'flush-end' || process.argv[2] === 'flush-cork') {
  const { execvp, flushStdio } = require(modulePath);
  process.stdout.write('x'.repeat(MiB) + '\n');
  if (process.argv[2] === 'flush-end') process.stdout.end();
  else { process.stdout.cork(); process.stdout.cork(); }
  await flushStdio();
  execvp('sh', ['sh', '-c', 'echo tail']);
}
// A write that throws out of write() (Deno's stdout on /dev/full: ENOSPC)
// leaves the stream writing it for ever; the flush rejects, and says so on
// stderr.
if (process.argv[2] === 'flush-stuck') {
  const { flushStdio } = require(modulePath);
  let threw = 'nothing';
  try {
    process.stdout.write('x'.repeat(MiB) + '\n');
  } catch (e) {
    threw = e.code;
  }
  await flushStdio().then(() => console.error(threw, 'resolved'), (e) => console.error(threw, e.code));
  process.exit(0);
}
// Children whose reader goes away: while 4 MiB are queued, once the child
// has created the file argv[4] ('while'); before the write, once the reader
// has created it ('before'); whenever it has read a little ('during'); with
// the hiding of Bun's sink, stdout whatever the shell made of it ('hidden'). The catch reports the code and
// whether the stream's listeners are as they were, and exits with 5.
if (process.argv[2] === 'flush-fails') {
  const { execvp, flushStdio } = require(modulePath);
  const [, , , when, flag] = process.argv;
  if (when === 'hidden') {
    const symbols = Object.getOwnPropertySymbols;
    Object.getOwnPropertySymbols = (o) => symbols(o).filter((key) => key.description !== 'kWriteStreamFastPath');
  }
  const pause = new Int32Array(new SharedArrayBuffer(4));
  if (when === 'before') while (!fs.existsSync(flag)) Atomics.wait(pause, 0, 0, 20);
  const events = () => JSON.stringify(['error', 'close', 'finish', 'drain'].map((e) => process.stdout.rawListeners(e).length));
  const found = events();
  process.stdout.write('x'.repeat(4 * MiB));
  const waiting = flushStdio();
  if (when === 'while') fs.writeFileSync(flag, '');
  waiting.then(() => execvp('sh', ['sh', '-c', 'echo tail']), (e) => {
    process.stderr.write(`${e.code} ${events() === found ? 'listeners as found' : events()}\n${e.message}\n`);
    process.exit(5);
  });
}
if (process.argv[2] === 'last-write') {
  const { execvp } = require(modulePath);
  process.stdout.write('x'.repeat(MiB));
  process.stdout.write('\n', () => execvp('sh', ['sh', '-c', 'echo tail']));
}

// A child that hands a listening server to sh, which names the socket it got.
if (process.argv[2] === 'server') {
  const { execvp, doNotCloseOnExit, descriptorOf } = require(modulePath);
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const fd = descriptorOf(server);
  doNotCloseOnExit(fd);
  process.stdout.write(`${socketInode(process.pid, fd)}\n`);
  execvp('sh', ['sh', '-c', 'readlink /proc/$$/fd/$1', 'sh', String(fd)]);
}

// A child that changes process.env, on its main thread or in a worker, and
// hands over to sh, which prints what it got; or passes an env option.
if (process.argv[2] === 'env') {
  const { Worker, SHARE_ENV } = await import('node:worker_threads');
  const body = `process.env.H_NEW = 'js'; process.env.H_CHANGED = 'js'; delete process.env.H_GONE;
    require(${JSON.stringify(modulePath)}).execvp('sh', ['sh', '-c', 'echo "[$H_NEW $H_CHANGED \${H_GONE-unset}]"']);`;
  const mode = process.argv[3];
  // process.env replaced, with a PATH that leads to a program of its own.
  const replaced = `process.env = { PATH: ${JSON.stringify(process.argv[4])} + ':' + process.env.PATH, GREETING: 'hi' };
    require(${JSON.stringify(modulePath)}).execvp('handover-greet', ['handover-greet']);`;
  // A worker that sets and deletes 5,000 shared variables over and over
  // while this thread hands over (on Deno every worker shares the process's
  // environment).
  const churn = `const { parentPort } = require('node:worker_threads');
    for (let round = 0; ; ++round) {
      for (let i = 0; i < 5000; ++i) process.env['HANDOVER_CHURN_' + i] = 'value-' + i;
      if (round === 0) parentPort.postMessage('churning');
      for (let i = 0; i < 5000; ++i) delete process.env['HANDOVER_CHURN_' + i];
    }`;
  if (mode === 'churn') {
    new Worker(churn, { eval: true, env: SHARE_ENV })
      .once('message', () => require(modulePath).execvp('env', ['env', '-0']));
  } else if (mode === 'replaced') new Function('require', replaced)(require);
  else if (mode === 'replaced-worker') new Worker(replaced, { eval: true });
  else if (mode === 'main') new Function('require', body)(require);
  else if (mode === 'option') require(modulePath).execvp('env', ['env'], { env: { H_NEW: 'js' } });
  else new Worker(body, { eval: true, ...(mode === 'shared' ? { env: SHARE_ENV } : {}) });
  setTimeout(() => {}, 30_000);
}

// Children that call handOver from the package in argv[3], after making
// process.platform macOS if argv[4] is 'darwin', as a user there would meet
// the package.
if (process.argv[2] === 'hand-over') {
  if (process.argv[4] === 'darwin') Object.defineProperty(process, 'platform', { value: 'darwin' });
  const { handOver } = require(process.argv[3]);
  const shell = process.argv[5];
  if (shell === undefined) {
    process.stdout.write(process.pid + '\n' + 'x'.repeat(MiB) + '\n');
    handOver('sh', ['sh', '-c', 'echo "sh $$"']);
  } else if (shell === 'missing' || shell === 'not-executable') {
    // A name found nowhere on PATH; this script itself, a file that may not
    // be executed.
    handOver(shell === 'missing' ? 'handover-smoke-no-such-program' : self, ['x'])
      .catch((e) => console.log(JSON.stringify({ errno: e.errno, syscall: e.syscall, path: e.path })));
  } else {
    console.log('node ' + process.pid);
    handOver('sh', ['sh', '-c', shell]);
  }
}

const checks = [];
const check = (name, f) => checks.push({ name, f });

let m;
check('loads, exporting execvp, doNotCloseOnExit, then the helpers', () => {
  m = require(modulePath);
  assert.deepEqual(Object.keys(m),
    ['execvp', 'doNotCloseOnExit', 'descriptorOf', 'flushStdio', 'handOver', 'supported', 'unsupportedReason']);
  assert.deepEqual([m.supported, m.unsupportedReason], [true, null]);
  assert.equal(typeof m.execvp, 'function');
  assert.equal(typeof m.doNotCloseOnExit, 'function');
});

// An installed package must load the prebuild of this runtime's platform,
// found by platform, arch and the C library this process uses.
const expected = process.env.HANDOVER_EXPECT_BINARY;
check('loads the binary of its own platform', () => {
  const { platformKey } = require(modulePath)[Symbol.for('handover.platform')];
  const key = platformKey();
  const maps = fs.readFileSync('/proc/self/maps', 'utf8');
  const loaded = [...new Set(maps.split('\n').map((l) => l.split(/\s+/).slice(5).join(' ')).filter((f) => /handover[^/]*\.node$/.test(f)))];
  assert.equal(loaded.length, 1, `one handover binary mapped: ${loaded.join(', ')}`);
  console.log(`# ${key}: ${loaded[0]}`);
  if (expected) assert.ok(loaded[0].endsWith(expected), `${loaded[0]} is ${expected}`);
});

check('doNotCloseOnExit clears FD_CLOEXEC, and only that', () => {
  const fd = fs.openSync(self, 'r');
  try {
    const before = fdFlags(fd);
    assert.ok(before & O_CLOEXEC, `${runtime} opens files close-on-exec`);
    m.doNotCloseOnExit(fd);
    assert.equal(fdFlags(fd), before & ~O_CLOEXEC);
  } finally {
    fs.closeSync(fd);
  }
});

check('errors carry their message and code, and system errors errno, syscall and path', () => {
  const generic = { code: 'GenericFailure', isError: true };
  const cases = [
    [() => m.doNotCloseOnExit(-1),
      { message: 'fcntl failed with code EBADF: Bad file number', ...generic, errno: -9, syscall: 'fcntl' }],
    [() => m.execvp(1, []),
      { message: 'Failed to convert JavaScript value `Number 1 ` to a UTF-8 string', code: 'StringExpected', isError: true }],
    [() => m.execvp('sh', 'sh'), { message: 'Given napi value is not an array', code: 'InvalidArg', isError: true }],
    [() => m.execvp('handover-smoke-no-such-program', ['x']),
      { message: 'execvp failed with code ENOENT: No such file or directory', ...generic,
        errno: -2, syscall: 'execvp', path: 'handover-smoke-no-such-program' }],
    [() => m.execvp('/', ['x']),
      { message: 'execvp failed with code EACCES: Permission denied', ...generic, errno: -13, syscall: 'execvp', path: '/' }],
  ];
  for (const [f, expected] of cases) assert.deepEqual(thrown(f), expected);
});

check('descriptorOf: numbers, refused values, files and stdio', async () => {
  assert.equal(m.descriptorOf(7), 7);
  const refused = [
    [-1, RangeError, 'ERR_OUT_OF_RANGE'], [1.5, RangeError, 'ERR_OUT_OF_RANGE'],
    ['3', TypeError, 'ERR_INVALID_ARG_TYPE'], [{}, TypeError, 'ERR_INVALID_ARG_TYPE'],
    [null, TypeError, 'ERR_INVALID_ARG_TYPE'], [undefined, TypeError, 'ERR_INVALID_ARG_TYPE'],
  ];
  for (const [value, Class, code] of refused) {
    assert.throws(() => m.descriptorOf(value), (e) => e instanceof Class && e.code === code, String(value));
  }
  const handle = await fs.promises.open(self, 'r');
  assert.equal(fs.readlinkSync(`/proc/self/fd/${m.descriptorOf(handle)}`), self);
  await handle.close();
  assert.equal(thrown(() => m.descriptorOf(handle)).message, 'descriptorOf: the FileHandle has no descriptor: it is closed');
  const stream = fs.createReadStream(self);
  await once(stream, 'open');
  assert.equal(fs.readlinkSync(`/proc/self/fd/${m.descriptorOf(stream)}`), self);
  stream.destroy();
  assert.deepEqual(['stdin', 'stdout', 'stderr'].map((n) => m.descriptorOf(process[n])), [0, 1, 2]);
});

// Deno keeps its TCP and UDP sockets to itself: no descriptor is exposed.
const exposesSockets = runtime !== 'deno';
check(`descriptorOf: sockets ${exposesSockets ? 'give theirs' : 'say that the runtime does not expose it'}`, async () => {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const udp = dgram.createSocket('udp4');
  udp.bind(0, '127.0.0.1');
  await once(udp, 'listening');
  const client = net.connect(server.address().port, '127.0.0.1');
  await once(client, 'connect');
  try {
    for (const [kind, handle] of [['net.Server', server], ['net.Socket', client], ['dgram.Socket', udp]]) {
      if (exposesSockets) {
        assert.ok(socketInode(process.pid, m.descriptorOf(handle)), kind);
      } else {
        const e = thrown(() => m.descriptorOf(handle));
        assert.equal(e.code, 'ERR_HANDOVER_NO_DESCRIPTOR', kind);
        assert.match(e.message, new RegExp(`^descriptorOf: the ${kind} has no descriptor: Deno \\S+ does not expose it$`));
      }
    }
  } finally {
    client.destroy();
    udp.close();
    server.close();
  }
});

check('descriptorOf: a look-alike is refused, a stream just destroyed has none, TLS over a Duplex says why', async () => {
  const fake = thrown(() => m.descriptorOf({ constructor: { name: 'FileHandle' }, fd: 5 }));
  assert.equal(fake.code, 'ERR_INVALID_ARG_TYPE');
  assert.ok(fake.message.endsWith('Received an instance of Object'), fake.message);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-smoke-'));
  try {
    for (const [kind, open] of [['ReadStream', () => fs.createReadStream(self)],
      ['WriteStream', () => fs.createWriteStream(path.join(dir, 'written'))]]) {
      const stream = open();
      await once(stream, 'open');
      stream.destroy();
      assert.equal(thrown(() => m.descriptorOf(stream)).message,
        `descriptorOf: the fs.${kind} has no descriptor: it is closed`, kind);
      await once(stream, 'close');
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  const { default: tls } = await import('node:tls');
  const { Duplex } = await import('node:stream');
  const overDuplex = new tls.TLSSocket(new Duplex({ read() {}, write(chunk, encoding, callback) { callback(); } }));
  try {
    assert.equal(thrown(() => m.descriptorOf(overDuplex)).message, 'descriptorOf: the tls.TLSSocket has no ' +
      'descriptor: it runs TLS over a JavaScript stream, not over a socket of its own');
  } finally {
    overDuplex.destroy();
  }
});

// The inode of the UNIX socket bound to `file`, as the kernel lists it.
const unixInodes = (file) => fs.readFileSync('/proc/net/unix', 'utf8').split('\n')
  .map((line) => line.trim().split(/\s+/)).filter((fields) => fields[7] === file).map((fields) => fields[6]);

check('descriptorOf: UNIX sockets give theirs, on every runtime', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-smoke-'));
  const file = path.join(dir, 'socket');
  const server = net.createServer().listen(file);
  try {
    await once(server, 'listening');
    const accepted = once(server, 'connection');
    const client = net.connect(file);
    await once(client, 'connect');
    const [serverSide] = await accepted;
    try {
      const listening = socketInode(process.pid, m.descriptorOf(server));
      assert.ok(unixInodes(file).includes(listening), `${listening} is bound to ${file}`);
      const ends = [client, serverSide].map((s) => socketInode(process.pid, m.descriptorOf(s)));
      assert.ok(ends.every(Boolean) && ends[0] !== ends[1] && !ends.includes(listening), ends.join());
    } finally {
      client.destroy();
      serverSide.destroy();
    }
  } finally {
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Bun writes to a child through a sink of its own, and reads through a
// plain Readable: neither shows a descriptor.
check(`descriptorOf: a child process's pipes ${runtime === 'bun' ? 'have none' : 'give theirs'}`, async () => {
  const { spawn } = await import('node:child_process');
  const child = spawn('sh', ['-c', 'cat; echo done'], { stdio: ['pipe', 'pipe', 'pipe'] });
  try {
    await once(child, 'spawn');
    if (runtime === 'bun') {
      assert.equal(thrown(() => m.descriptorOf(child.stdin)).message, 'descriptorOf: the fs.WriteStream has no ' +
        `descriptor: it is a pipe (a child process's stdin) whose descriptor Bun ${process.versions.bun} does not expose`);
      for (const name of ['stdout', 'stderr']) assert.equal(thrown(() => m.descriptorOf(child[name])).code, 'ERR_INVALID_ARG_TYPE');
    } else {
      // Each is this process's end of what the child has as 0, 1 and 2.
      const link = (pid, fd) => fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      ['stdin', 'stdout', 'stderr'].forEach((name, fd) => {
        const ours = link(process.pid, m.descriptorOf(child[name]));
        const theirs = link(child.pid, fd);
        assert.match(ours, /^(socket|pipe):\[\d+\]$/, name);
        assert.equal(ours.split(':')[0], theirs.split(':')[0], name);
        if (ours.startsWith('pipe')) assert.equal(ours, theirs, name); // a pipe's two ends are one inode
      });
    }
  } finally {
    child.stdin.end();
    await once(child, 'exit');
  }
});

if (exposesSockets) {
  check('hands a listening server over through descriptorOf', () => {
    const [command, args] = selfCommand('server');
    const r = spawnSync(command, args, { encoding: 'utf8', timeout: 60_000, env: { ...process.env, NO_COLOR: '1' } });
    assert.equal(r.status, 0, r.stderr);
    const [inode, link] = r.stdout.trim().split('\n');
    assert.equal(link, `socket:[${inode}]`);
  });
}

check('flushStdio, and the callback of the last write, deliver 1 MiB to a slow reader', () => {
  for (const mode of ['flush', 'last-write']) assert.equal(bytesThroughSlowPipe(mode), MiB + 1 + 5, mode);
});

check('flushStdio delivers it all after end(), and from a corked stdout', () => {
  for (const mode of ['flush-end', 'flush-cork']) assert.equal(bytesThroughSlowPipe(mode), MiB + 1 + 5, mode);
});

if (runtime === 'deno') {
  check('flushStdio on Deno: a write that threw ENOSPC out of write() makes it reject, not wait for ever', () => {
    const full = fs.openSync('/dev/full', 'w');
    try {
      const r = spawnSync(...selfCommand('flush-stuck'), { stdio: ['ignore', full, 'pipe'], encoding: 'utf8', timeout: 60_000 });
      assert.deepEqual({ status: r.status, stderr: r.stderr }, { status: 0, stderr: 'ENOSPC ERR_HANDOVER_STDIO_STUCK\n' });
    } finally {
      fs.closeSync(full);
    }
  });
}

// Runs the 'flush-fails' child with stdout into `reader` (a shell command
// given the flag file's path as $1), and gives its stderr and exit status.
function failingFlush(when, reader) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-smoke-'));
  try {
    const flag = path.join(dir, 'flag');
    const [command, args] = selfCommand('flush-fails', when, flag);
    const r = spawnSync('sh', ['-c', `{ "$@" 2>&3; echo $? >&3; } 3>&2 | ${reader}`, 'sh', command, ...args],
      { encoding: 'utf8', timeout: 60_000, env: { ...process.env, NO_COLOR: '1', FLAG: flag } });
    const lines = r.stderr.trim().split('\n');
    return { code: lines[0], status: Number(lines.at(-1)), message: lines[1] };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

check('flushStdio rejects with EPIPE when the reader goes away, or had gone, and the catch runs', () => {
  // Deno writes stdout synchronously: its write of 4 MiB blocks until the
  // reader has gone, and fails itself, as in the other two cases.
  const readers = [
    ...runtime === 'deno' ? [] : [['while', 'while [ ! -e "$FLAG" ]; do sleep 0.05; done']],
    ['before', 'exec 0<&-; : >"$FLAG"'],
    ['during', 'head -c 10 >/dev/null'],
  ];
  for (const [when, reader] of readers) {
    const { code, status } = failingFlush(when, `{ ${reader}; }`);
    assert.deepEqual({ code, status }, { code: 'EPIPE listeners as found', status: 5 }, when);
  }
});

if (runtime === 'bun') {
  check("flushStdio on Bun: where Bun's sink cannot be found, a pipe is refused and a file is not", () => {
    const { code, status, message } = failingFlush('hidden', 'wc -c >/dev/null');
    assert.deepEqual({ code, status }, { code: 'ERR_HANDOVER_BUN_STDIO listeners as found', status: 5 });
    assert.equal(message, `flushStdio: Bun ${process.versions.bun} queues what is written to process.stdout ` +
      'where this version of handover cannot see it, so it cannot wait for it; hand over from the callback ' +
      'of the last write instead');
    // A file takes every write at once: nothing can be left queued (stderr
    // goes there too, as the pipe of spawnSync would be refused).
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-smoke-'));
    try {
      const out = path.join(dir, 'out');
      const [command, args] = selfCommand('flush-fails', 'hidden');
      const r = spawnSync('sh', ['-c', '"$@" >"$OUT" 2>&1', 'sh', command, ...args],
        { encoding: 'utf8', timeout: 60_000, env: { ...process.env, NO_COLOR: '1', OUT: out } });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(fs.statSync(out).size, 4 * MiB + 5);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

// Deno's workers write to the descriptors themselves; Bun's hand their
// output to the main thread, as Node's do.
const workerWrites = runtime === 'deno';
check(`flushStdio in a worker ${workerWrites ? 'delivers 1 MiB too' : 'is refused'}`, () => {
  const [command, args] = selfCommand('worker-flush');
  const r = spawnSync('sh', ['-c', '"$@" | { sleep 1; wc -c; }', 'sh', command, ...args],
    { encoding: 'utf8', timeout: 60_000, env: { ...process.env, NO_COLOR: '1' } });
  assert.equal(r.status, 0, r.stderr);
  if (workerWrites) assert.equal(Number(r.stdout.trim()), MiB + 1 + 5);
  else assert.equal(r.stderr, 'ERR_HANDOVER_WORKER_STDIO\n');
});

// What a program handed over to gets is process.env of the thread that
// hands over, on every runtime: Bun never writes process.env through to the
// C environment, and a worker's is a copy of its own unless it shares it.
check('the new program gets process.env as the handing thread left it, or the env option', () => {
  const seen = Object.fromEntries(['main', 'private', 'shared', 'option'].map((mode) => {
    const [command, args] = selfCommand('env', mode);
    const r = spawnSync(command, args, { encoding: 'utf8', timeout: 60_000,
      env: { ...process.env, NO_COLOR: '1', H_CHANGED: 'orig', H_GONE: 'present' } });
    assert.equal(r.status, 0, r.stderr);
    return [mode, r.stdout];
  }));
  const changed = '[js js unset]\n';
  assert.deepEqual(seen, { main: changed, private: changed, shared: changed, option: 'H_NEW=js\n' });
});

// A process.env replaced whole is what the new program gets, found through
// the replacement's PATH, on the main thread and in a worker.
check('a replaced process.env is the whole environment of the new program', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-smoke-greet-'));
  try {
    fs.writeFileSync(path.join(dir, 'handover-greet'), '#!/bin/sh\necho "${SECRET-unset} ${GREETING-unset}"\n', { mode: 0o755 });
    for (const mode of ['replaced', 'replaced-worker']) {
      const [command, args] = selfCommand('env', mode, dir);
      const r = spawnSync(command, args, { encoding: 'utf8', timeout: 60_000,
        env: { ...process.env, NO_COLOR: '1', SECRET: 'hunter2', GREETING: 'from start-up' } });
      assert.equal(r.status, 0, `${mode}: ${r.stderr}`);
      assert.equal(r.stdout, 'unset hi\n', mode);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Reading the environment beside a worker that writes it never fails the
// hand-over or passes a torn entry.
check('a worker churning the shared environment never makes the hand-over fail or pass garbage', async () => {
  const once = () => new Promise((resolve, reject) => {
    const [command, args] = selfCommand('env', 'churn');
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, NO_COLOR: '1' } });
    const out = [];
    let err = '';
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, err, entries: Buffer.concat(out).toString('latin1').split('\0').slice(0, -1) }));
  });
  const results = [];
  for (let run = 0; run < 20; run += 4) results.push(...await Promise.all([once(), once(), once(), once()]));
  const failed = results.filter((r) => r.status !== 0).map((r) => r.err.split('\n')[0]);
  const malformed = results.flatMap((r) => r.entries.filter((e) => {
    const churned = /^HANDOVER_CHURN_(\d+)=(.*)$/s.exec(e);
    return churned ? churned[2] !== `value-${churned[1]}` : !/^[^=]+=/.test(e);
  }));
  assert.deepEqual({ failed, malformed }, { failed: [], malformed: [] });
  assert.ok(results.some((r) => r.entries.some((e) => e.startsWith('HANDOVER_CHURN_'))), 'the worker churned');
});

check('a descriptor that is not a number is refused', () => {
  const cases = [
    [[], 'Undefined'], [[undefined], 'Undefined'], [['x'], 'String'], [['0'], 'String'],
    [[null], 'Null'], [[{}], 'Object'], [[true], 'Boolean'], [[10n], 'Unknown'],
  ];
  for (const [args, type] of cases) {
    assert.deepEqual(thrown(() => m.doNotCloseOnExit(...args)), {
      message: `Failed to convert napi value ${type} to a signed 32-bit integer`,
      code: 'NumberExpected',
      isError: true,
    }, `doNotCloseOnExit(${args.map(String).join()})`);
  }
});

check('a failed execvp leaves this process running', () => {
  thrown(() => m.execvp('/nonexistent/program', ['program']));
  assert.equal(typeof process.pid, 'number');
});

check('hands a child over to sh: same pid, stdout works, the descriptor is kept', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-smoke-'));
  try {
    const file = path.join(dir, 'kept.txt');
    fs.writeFileSync(file, 'read through the kept descriptor\n');
    const [command, args] = selfCommand('child', file);
    const r = spawnSync(command, args, { encoding: 'utf8', timeout: 60_000, env: { ...process.env, NO_COLOR: '1' } });
    assert.equal(r.status, 0, `child exit ${r.status ?? r.signal}: ${r.stderr}`);
    const lines = r.stdout.trim().split('\n');
    assert.deepEqual(lines, [
      `child ${r.pid}`,
      `sh ${r.pid} smoke-sh`,
      'read through the kept descriptor',
    ]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The package's JavaScript without a binary, as on a platform that has none.
function packageWithoutBinary() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-smoke-package-'));
  const files = JSON.parse(fs.readFileSync(path.join(modulePath, 'package.json'), 'utf8')).files;
  // The files, not the directories of documentation and examples.
  for (const file of ['package.json', ...files.filter((f) => !f.endsWith('.node') && !f.endsWith('/'))]) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.copyFileSync(path.join(modulePath, file), path.join(dir, file));
  }
  return dir;
}
const withoutBinary = process.argv.length > 2 ? null : packageWithoutBinary();

function handOverRun(pkg, platform, shell) {
  const [command, args] = selfCommand('hand-over', pkg, platform, ...(shell === undefined ? [] : [shell]));
  return { command, args };
}

check('handOver: the pid kept natively, a child elsewhere, after 1 MiB reaches a slow reader', () => {
  for (const [pkg, platform] of [[modulePath, 'native'], [withoutBinary, 'darwin']]) {
    const { command, args } = handOverRun(pkg, platform);
    const r = spawnSync('sh', ['-c', '"$@" | { sleep 1; cat; }', 'sh', command, ...args],
      { encoding: 'utf8', timeout: 60_000, maxBuffer: 8 * MiB, env: { ...process.env, NO_COLOR: '1' } });
    assert.equal(r.status, 0, r.stderr);
    const [pid, filler, sh, rest] = r.stdout.split('\n');
    assert.equal(filler, 'x'.repeat(MiB), platform);
    assert.equal(rest, '', platform);
    assert.equal(sh === `sh ${pid}`, platform === 'native', `${platform}: ${sh} after node ${pid}`);
  }
});

check('handOver elsewhere: node exits with the child\'s status or dies of its signal, and a program that cannot start rejects', () => {
  const cases = [['exit 7', 7, null], ['kill -TERM $$', null, 'SIGTERM'], ['kill -PIPE $$', null, 'SIGPIPE']];
  for (const [shell, status, signal] of cases) {
    const { command, args } = handOverRun(withoutBinary, 'darwin', shell);
    const r = spawnSync(command, args, { encoding: 'utf8', timeout: 60_000, env: { ...process.env, NO_COLOR: '1' } });
    assert.deepEqual({ status: r.status, signal: r.signal }, { status, signal }, `${shell}: ${r.stderr}`);
  }
  // Under an emulator, the exec of a file that may not be executed fails in
  // the child the emulator made, after spawn has returned: it ends with 127.
  const failures = [['missing', -2, 'handover-smoke-no-such-program'],
    ...(emulatedRun ? [] : [['not-executable', -13, self]])];
  for (const [failure, errno, file] of failures) {
    const { command, args } = handOverRun(withoutBinary, 'darwin', failure);
    const r = spawnSync(command, args, { encoding: 'utf8', timeout: 60_000, env: { ...process.env, NO_COLOR: '1' } });
    assert.deepEqual(JSON.parse(r.stdout), { errno, syscall: `spawn ${file}`, path: file }, `${failure}: ${r.stderr}`);
  }
});

// Starts a child, collecting its stdout; text(pattern) resolves once it matches.
function started(command, args, options) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'], ...options });
  let stdout = '';
  const exited = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal, stdout })));
  const text = (pattern) => new Promise((resolve, reject) => {
    const look = () => pattern.test(stdout) && (child.stdout.off('data', look), resolve(stdout));
    child.stdout.on('data', look);
    look();
    exited.then(() => reject(new Error(`ended before ${pattern}: ${stdout}`)));
  });
  child.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
  return { child, text, exited };
}

check('handOver elsewhere: each signal it passes on, sent to node, reaches the child, and node exits as it does', async () => {
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT', 'SIGUSR1', 'SIGUSR2', 'SIGWINCH']) {
    const trap = `trap 'echo got; kill -KILL $!; exit 3' ${signal.slice(3)}; sleep 1000 & echo ready; wait`;
    const { command, args } = handOverRun(withoutBinary, 'darwin', trap);
    const run = started(command, args, { detached: true, env: { ...process.env, NO_COLOR: '1' } });
    await run.text(/^ready$/m);
    process.kill(run.child.pid, signal);
    const r = await run.exited;
    assert.deepEqual({ status: r.status, got: r.stdout.endsWith('ready\ngot\n') }, { status: 3, got: true }, signal);
  }
});

// The pty's line discipline sends Ctrl-C's SIGINT to node and the child; the
// SIGUSR2 sent to node afterwards is passed on after any SIGINT node would
// pass on (test/hand-over.test.js, TESTING.md).
const hasScript = spawnSync('sh', ['-c', 'command -v script']).status === 0;
// Under an emulator (HANDOVER_RUNNER), the emulator stands between the
// terminal and its programs, and a bundle's runtime is started without it.
if (hasScript && !emulatedRun) {
  check('handOver elsewhere: Ctrl-C in a terminal reaches the child once', async () => {
    const count = `n=0; trap 'n=$((n+1)); echo "sigint $n"' INT; trap 'echo "count $n"; kill -KILL $!; exit 0' USR2;
      sleep 1000 & echo ready; while :; do wait; done`;
    const { command, args } = handOverRun(withoutBinary, 'darwin', count);
    const line = [command, ...args].map((a) => `'${a.replace(/'/g, "'\\''")}'`).join(' ');
    // The shell that script(1) starts execs the runtime: one that waited
    // (dash, where SHELL is unset) would be in the group too, and die of it.
    const run = started('script', ['-qec', `exec ${line}`, '/dev/null'], { env: { ...process.env, NO_COLOR: '1', SHELL: '/bin/sh' } });
    const nodePid = Number(/^node (\d+)/m.exec(await run.text(/^ready\r?$/m))[1]);
    run.child.stdin.write('\x03');
    await run.text(/sigint 1\r?$/m);
    process.kill(nodePid, 'SIGUSR2');
    const r = await run.exited;
    run.child.stdin.end();
    assert.equal(r.status, 0, r.stdout);
    assert.match(r.stdout, /^count 1\r?$/m, r.stdout);
  });
}

if (runtime === 'bun' && !emulatedRun) {
  check('a bun build bundle hands over, and runs a child where its package has no binary', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-smoke-bundle-'));
    try {
      for (const [name, pkg, platform] of [['native', modulePath, ''], ['child', withoutBinary, 'darwin']]) {
        const app = path.join(dir, `${name}.js`);
        fs.writeFileSync(app, `${platform ? `Object.defineProperty(process, 'platform', { value: '${platform}' });` : ''}
          const { handOver, supported } = require(${JSON.stringify(pkg)});
          process.stdout.write(supported + ' ' + process.pid + '\\n');
          handOver('sh', ['sh', '-c', 'echo "sh $$"']);`);
        const out = path.join(dir, `dist-${name}`);
        const b = spawnSync(process.execPath, ['build', app, '--target=node', `--outdir=${out}`], { encoding: 'utf8' });
        assert.equal(b.status, 0, b.stderr);
        const r = spawnSync(process.execPath, [path.join(out, `${name}.js`)], { encoding: 'utf8', timeout: 60_000 });
        assert.equal(r.status, 0, r.stderr);
        const [, supported, nodePid, shPid] = /^(true|false) (\d+)\nsh (\d+)\n$/.exec(r.stdout) || [];
        assert.deepEqual([supported, nodePid === shPid], name === 'native' ? ['true', true] : ['false', false], r.stdout);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

if (runtime === 'deno') {
  check('without --allow-ffi, the package loads and says why it does not hand over', () => {
    const script = `import { createRequire } from 'node:module';
      const m = createRequire(import.meta.url)(${JSON.stringify(modulePath)});
      console.log(JSON.stringify({ supported: m.supported, code: m.unsupportedReason.code, cause: m.unsupportedReason.cause.name }));
      try { m.execvp('sh', ['sh']); } catch (e) { console.log(e.code); }`;
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'handover-smoke-deno-'));
    let r;
    try {
      fs.writeFileSync(path.join(dir, 'no-ffi.mjs'), script);
      r = spawnSync(globalThis.Deno.execPath(), ['run', '--allow-read', '--allow-env', path.join(dir, 'no-ffi.mjs')], {
        encoding: 'utf8', timeout: 60_000, env: { ...process.env, NO_COLOR: '1' },
      });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, '{"supported":false,"code":"ERR_HANDOVER_LOAD_FAILED","cause":"NotCapable"}\nERR_HANDOVER_LOAD_FAILED\n');
  });
}

// A child (started with a mode) only does what its mode says.
const isChild = process.argv.length > 2;
let passed = 0;
let failed = 0;
for (const { name, f } of isChild ? [] : checks) {
  try {
    await f();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (e) {
    const detail = String((e && e.stack) || e).split('\n').join('\n  ');
    failed += 1;
    console.log(`not ok - ${name}\n  ${detail}`);
  }
}
if (!isChild) {
  fs.rmSync(withoutBinary, { recursive: true, force: true });
  const version = runtime === 'deno' ? globalThis.Deno.version.deno : runtime === 'bun' ? process.versions.bun : process.versions.node;
  console.log(`# ${runtime} ${version}, module ${modulePath}`);
  console.log(`${runtime}: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
