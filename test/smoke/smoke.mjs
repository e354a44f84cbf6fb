// A smoke run of handover under another JavaScript runtime (Bun, Deno; node
// works too), against the binary that index.js picks:
//   bun test/smoke/smoke.mjs
//   deno run -A test/smoke/smoke.mjs
// It checks the load and export order, that doNotCloseOnExit clears
// FD_CLOEXEC, errors' messages and codes, and a hand-over in a child process:
// the same pid, working stdout and a kept descriptor. Ends with the line
// "<runtime>: N passed, N failed" and exits non-zero on any failure.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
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
    return { message: e.message, code: e.code, isError: e instanceof Error };
  }
  assert.fail('did not throw');
}

// The child: keep a descriptor, then hand over to sh, which reports its pid,
// its argv[0] and what it reads through the descriptor.
if (process.argv[2] === 'child') {
  const { execvp, doNotCloseOnExit } = require(modulePath);
  const fd = fs.openSync(process.argv[3], 'r');
  doNotCloseOnExit(fd);
  process.stdout.write(`child ${process.pid}\n`);
  execvp('sh', ['smoke-sh', '-c', `echo "sh $$ $0"; cat /dev/fd/${fd}`]);
}

const checks = [];
const check = (name, f) => checks.push({ name, f });

let m;
check('loads, exporting execvp then doNotCloseOnExit', () => {
  m = require(modulePath);
  assert.deepEqual(Object.keys(m), ['execvp', 'doNotCloseOnExit']);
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

check('errors carry their message and code', () => {
  const cases = [
    [() => m.doNotCloseOnExit(-1), 'fcntl failed with code EBADF: Bad file number', 'GenericFailure'],
    [() => m.execvp(1, []), 'Failed to convert JavaScript value `Number 1 ` to a UTF-8 string', 'StringExpected'],
    [() => m.execvp('sh', 'sh'), 'Given napi value is not an array', 'InvalidArg'],
    [() => m.execvp('handover-smoke-no-such-program', ['x']),
      'execvp failed with code ENOENT: No such file or directory', 'GenericFailure'],
  ];
  for (const [f, message, code] of cases) assert.deepEqual(thrown(f), { message, code, isError: true });
});

// Deno's napi_get_value_int32 converts any value to a number; the module asks
// for the type first, so every runtime refuses these alike.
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

let passed = 0;
let failed = 0;
for (const { name, f } of checks) {
  try {
    f();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (e) {
    const detail = String((e && e.stack) || e).split('\n').join('\n  ');
    failed += 1;
    console.log(`not ok - ${name}\n  ${detail}`);
  }
}
const version = runtime === 'deno' ? globalThis.Deno.version.deno : runtime === 'bun' ? process.versions.bun : process.versions.node;
console.log(`# ${runtime} ${version}, module ${modulePath}`);
console.log(`${runtime}: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
