// A smoke run of handover under another JavaScript runtime (Bun, Deno; node
// works too), against the binary that index.js picks:
//   bun test/smoke/smoke.mjs
//   deno run -A test/smoke/smoke.mjs
// It checks the load and export order, that doNotCloseOnExit clears
// FD_CLOEXEC, errors' messages, codes and system error members, a hand-over
// in a child process (the same pid, working stdout and a kept descriptor),
// what descriptorOf can see here, that flushStdio and the last-write recipe
// deliver 1 MiB to a slow reader, and that the environment a hand-over
// passes on is process.env of the thread that hands over, or the env option. Ends with the line "<runtime>: N passed, N failed" and exits
// non-zero on any failure.
import { spawnSync } from 'node:child_process';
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

// How to start this same script again under the same runtime; an emulated
// runtime (Bun for arm64 under qemu-aarch64) through the prefix that
// HANDOVER_RUNNER names.
function selfCommand(...args) {
  if (runtime === 'deno') return [globalThis.Deno.execPath(), ['run', '-A', self, ...args]];
  const runner = (process.env.HANDOVER_RUNNER || '').split(/\s+/).filter(Boolean);
  if (runner.length > 0) return [runner[0], [...runner.slice(1), process.execPath, self, ...args]];
  return [process.execPath, [self, ...args]];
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
  if (mode === 'main') new Function('require', body)(require);
  else if (mode === 'option') require(modulePath).execvp('env', ['env'], { env: { H_NEW: 'js' } });
  else new Worker(body, { eval: true, ...(mode === 'shared' ? { env: SHARE_ENV } : {}) });
  setTimeout(() => {}, 30_000);
}

const checks = [];
const check = (name, f) => checks.push({ name, f });

let m;
check('loads, exporting execvp, doNotCloseOnExit, then the helpers', () => {
  m = require(modulePath);
  assert.deepEqual(Object.keys(m), ['execvp', 'doNotCloseOnExit', 'descriptorOf', 'flushStdio']);
  assert.equal(typeof m.execvp, 'function');
  assert.equal(typeof m.doNotCloseOnExit, 'function');
});

// An installed package must load the prebuild of this runtime's platform,
// found by platform, arch and the C library this process uses.
const expected = process.env.HANDOVER_EXPECT_BINARY;
check('loads the binary of its own platform', () => {
  const loader = fs.existsSync(path.join(modulePath, 'loader.js')) ? modulePath : path.resolve(path.dirname(self), '../..');
  const { platformKey } = require(path.join(loader, 'loader.js'));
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

// Deno keeps its sockets to itself: no descriptor is exposed.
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
  const version = runtime === 'deno' ? globalThis.Deno.version.deno : runtime === 'bun' ? process.versions.bun : process.versions.node;
  console.log(`# ${runtime} ${version}, module ${modulePath}`);
  console.log(`${runtime}: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}
