// Loading the module: the exports, the Node-API calls a load makes, workers,
// and the load failures that only injected faults reach; then the package on
// top of it, which loads everywhere.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const { Worker } = require('node:worker_threads');
const { root, modulePath, runNode, withFaults, tempDir, platform, runtimeCommand, packageCopy } = require('./helpers');

test('exports execvp then doNotCloseOnExit, named as exported', () => {
  const m = require(modulePath);
  assert.deepEqual(Object.keys(m), ['execvp', 'doNotCloseOnExit']);
  for (const name of Object.keys(m)) {
    assert.equal(typeof m[name], 'function');
    assert.equal(m[name].name, name);
  }
});

test('the entry fills the exports object it is given and returns it', () => {
  const mod = { exports: {} };
  const given = mod.exports;
  process.dlopen(mod, modulePath);
  assert.equal(mod.exports, given);
  assert.notEqual(mod.exports.execvp, require(modulePath).execvp, 'a second load makes new functions');
});

test('a load makes exactly these Node-API calls, in this order', (t) => {
  const trace = path.join(tempDir('trace', t), 'trace');
  const r = withFaults('', 'require(process.env.HANDOVER_UNDER_TEST);', { env: { HANDOVER_TRACE: trace } });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(fs.readFileSync(trace, 'utf8').split('\n').filter(Boolean), [
    'napi_create_function execvp 6',
    'napi_set_named_property execvp',
    'napi_create_function doNotCloseOnExit 16',
    'napi_set_named_property doNotCloseOnExit',
  ]);
});

test('a worker thread gets working functions of its own', async () => {
  const main = require(modulePath);
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const m = require(workerData);
     const outcome = (f) => { try { return f(); } catch (e) { return e.message; } };
     parentPort.postMessage({
       keys: Object.keys(m),
       kept: outcome(() => m.doNotCloseOnExit(1)),
       badFd: outcome(() => m.doNotCloseOnExit(9999)),
       missing: outcome(() => m.execvp('handover-no-such-program', ['x'])),
     });`,
    { eval: true, workerData: modulePath },
  );
  const [reply] = await Promise.all([
    new Promise((resolve, reject) => worker.once('message', resolve).once('error', reject)),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  assert.deepEqual(reply, {
    keys: ['execvp', 'doNotCloseOnExit'],
    kept: undefined,
    badFd: 'fcntl failed with code EBADF: Bad file number',
    missing: 'execvp failed with code ENOENT: No such file or directory',
  });
  // The main thread's functions are untouched by the worker's load and exit.
  assert.equal(main.doNotCloseOnExit(1), undefined);
});

// Loads the fault-injection build into a module object, reporting what the
// load threw and which exports it set.
const loadUnderFaults = `
  const mod = { exports: {} };
  let error = null;
  try { process.dlopen(mod, process.env.HANDOVER_UNDER_TEST); }
  catch (e) { error = { message: e.message, code: e.code }; }
  report({ error, keys: Object.keys(mod.exports) });`;

test('load failures are thrown, the first one wins, and every export is still tried', (t) => {
  // Once a failure is thrown, node refuses further calls while the exception
  // is pending: the exports after it fail too, and those failures are absorbed.
  const cases = [
    ['napi_create_function:1=9', 'Failed to register function `execvp`', 'GenericFailure', []],
    ['napi_create_function:2=9', 'Failed to register function `do_not_close_on_exit`', 'GenericFailure', ['execvp']],
    ['napi_create_function:1=23', 'Failed to register function `execvp`', 'Unknown', []],
    ['napi_create_function:2=-1', 'Failed to register function `do_not_close_on_exit`', 'Unknown', ['execvp']],
    ['napi_set_named_property:1=1', 'Failed to register export `execvp`', 'InvalidArg', []],
    ['napi_set_named_property:2=9', 'Failed to register export `doNotCloseOnExit`', 'GenericFailure', ['execvp']],
    // Two injected failures in one load: the loader sees the first.
    ['napi_create_function:1=9,napi_create_function:2=2', 'Failed to register function `execvp`', 'GenericFailure', []],
    ['napi_set_named_property:1=5,napi_create_function:2=1', 'Failed to register export `execvp`', 'FunctionExpected', []],
  ];
  const dir = tempDir('traces', t);
  for (const [i, [plan, message, code, keys]] of cases.entries()) {
    const trace = path.join(dir, `trace-${i}`);
    const r = withFaults(plan, loadUnderFaults, { env: { HANDOVER_TRACE: trace } });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(r.reports[0], { error: { message, code }, keys }, plan);
    const calls = fs.readFileSync(trace, 'utf8');
    assert.match(calls, /^napi_create_function doNotCloseOnExit 16$/m, `${plan}: the second export is tried`);
  }
});

test('every Node-API import of the shipped module is wrapped in the fault build', () => {
  const undefinedNapi = execFileSync('nm', ['-D', '--undefined-only', modulePath], { encoding: 'utf8' })
    .split('\n')
    .map((l) => l.trim().split(/\s+/).pop())
    .filter((s) => s && s.startsWith('napi_'))
    .sort();
  const listed = fs
    .readFileSync(path.join(root, 'test/native/napi_imports.txt'), 'utf8')
    .split('\n')
    .filter((l) => l.startsWith('napi_'))
    .sort();
  assert.deepEqual(listed, undefinedNapi);
  // And the fault build defines a wrapper for each of them.
  const wrappers = execFileSync('nm', [path.join(root, 'build/Faults/handover.node')], { encoding: 'utf8' });
  for (const name of [...listed, 'napi_get_last_error_info'])
    assert.match(wrappers, new RegExp(`\\b__wrap_${name}\\b`), name);
});

test('the shipped binary passes its checks, and the checks catch a binary that fails them', () => {
  // The shipped build itself: a sanitizer build under test needs its runtime.
  const check = path.join(root, 'scripts/release/check-binary.js');
  const shipped = path.join(root, 'build/Release/handover.node');
  const checkBinary = (file) => spawnSync(...runtimeCommand([check, '--target', platform, file]), { encoding: 'utf8' });
  const good = checkBinary(shipped);
  assert.equal(good.status, 0, good.stderr);
  // A C++ program with libstdc++ and no version script fails several checks.
  const cxxProgram = path.join(root, 'build/native_tests');
  if (!fs.existsSync(cxxProgram)) return; // built without GoogleTest
  const r = checkBinary(cxxProgram);
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /no NEEDED entry \(found: [^)]*libstdc\+\+\.so\.6/);
  assert.match(r.stderr, /no version need \(found: [^)]*GLIBC/);
  assert.match(r.stderr, /exports exactly napi_register_module_v1/);
});

// The package on top of the binding: loading never throws, and costs no more
// than the binding where it loads.
test('loading the package is one module, and pulls in nothing of the fallback: no child_process, worker_threads, os or tty, nor fs', (t) => {
  const dir = packageCopy(t, { binary: 'prebuild' });
  const r = runNode(`
    const before = new Set(process.moduleLoadList || []);
    const m = require(${JSON.stringify(dir)});
    const builtins = (process.moduleLoadList || []).filter((name) => !before.has(name) && /^NativeModule /.test(name));
    const own = Object.keys(require.cache).filter((k) => k.startsWith(${JSON.stringify(dir)}))
      .map((k) => require('node:path').relative(${JSON.stringify(dir)}, k));
    console.log(JSON.stringify({ supported: m.supported, builtins, own }));`);
  assert.equal(r.status, 0, r.stderr);
  const { supported, builtins, own } = JSON.parse(r.stdout);
  assert.equal(supported, true);
  assert.deepEqual(builtins.filter((name) => /child_process|worker_threads|\bos\b|\btty\b|\bfs\b/.test(name)), []);
  // The binary goes through process.dlopen, not require(), and no file is
  // read to pick it: the platform and architecture alone name it.
  assert.deepEqual(own, ['index.js']);
});

test('loading reads no file and asks for no fs module on the way to the prebuild', (t) => {
  const dir = packageCopy(t, { binary: 'prebuild' });
  // A preload that records every way a module could read a file or find the
  // C library: the fs functions and process.getBuiltinModule. The runtime's
  // own loader reads the module's source and package.json through fs (Node
  // 18 by openSync and readSync): those files are left out.
  const preload = path.join(dir, 'record.js');
  fs.writeFileSync(preload, `
    const fs = require('node:fs');
    const path = require('node:path');
    const own = new Set(['index.js', 'package.json'].map((f) => path.join(${JSON.stringify(dir)}, f)));
    const opened = new Set();
    globalThis.recorded = [];
    const record = (name, args, result) => {
      if (typeof args[0] === 'number' ? opened.has(args[0]) : !own.has(String(args[0]))) {
        globalThis.recorded.push(name + ' ' + args[0]);
        if (name === 'openSync') opened.add(result);
      }
    };
    for (const name of ['openSync', 'readSync', 'readFileSync', 'existsSync', 'statSync', 'readdirSync']) {
      const original = fs[name];
      fs[name] = function (...args) { const result = original.apply(this, args); record(name, args, result); return result; };
    }
    if (typeof process.getBuiltinModule === 'function') {
      const original = process.getBuiltinModule;
      process.getBuiltinModule = function (id) { globalThis.recorded.push('getBuiltinModule ' + id); return original.call(this, id); };
    }`);
  const r = runNode(`
    const m = require(${JSON.stringify(dir)});
    console.log(JSON.stringify({ supported: m.supported, recorded: globalThis.recorded }));`,
  { execArgv: ['-r', preload] });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), { supported: true, recorded: [] });
});

// Where no binary loads: another platform, a Linux install that lacks its
// binary, and one whose binary is there but does not load, whose Error is
// then the cause.
const withoutBinary = [
  { name: 'another platform', pretend: 'darwin', code: 'ERR_HANDOVER_UNSUPPORTED_PLATFORM', key: `darwin-${process.arch}` },
  { name: 'no binary', code: 'ERR_HANDOVER_NOT_BUILT', key: platform },
  { name: 'a binary that does not load', broken: true, code: 'ERR_HANDOVER_LOAD_FAILED', key: platform },
];

// A copy of the package met as one of those: `broken`, with a file that is
// no binary at its build path.
function packageWithoutBinary(t, { pretend, broken = false }) {
  const dir = packageCopy(t, { pretend, binary: broken });
  if (broken) fs.writeFileSync(path.join(dir, 'build/Release/handover.node'), 'not an ELF file\n');
  return dir;
}

test('where no binary loads, each call throws a new Error like the reason, from the caller\'s frame', (t) => {
  for (const layout of withoutBinary) {
    const dir = packageWithoutBinary(t, layout);
    const r = runNode(`
      const m = require(${JSON.stringify(dir)});
      const reason = m.unsupportedReason;
      const thrown = [];
      function caller() {
        for (const f of [() => m.execvp('sh', ['sh']), () => m.doNotCloseOnExit(1), () => m.execvp('sh', ['sh'], { env: {} })]) {
          try { f(); } catch (e) { thrown.push(e); }
        }
      }
      caller();
      console.log(JSON.stringify({
        supported: m.supported, code: reason.code, platform: reason.platform,
        cause: 'cause' in reason ? reason.cause instanceof Error : 'none',
        fresh: thrown.every((e, i) => e !== reason && thrown.indexOf(e) === i),
        alike: thrown.map((e) => e instanceof Error && e.code === reason.code && e.message === reason.message &&
          e.platform === reason.platform && ('cause' in e) === ('cause' in reason) && e.cause === reason.cause),
        fromCaller: thrown.map((e) => e.stack.split('\\n').slice(1, 4).some((l) => / at caller /.test(l))),
        // Of the package, at most execvp's own frame (Bun leaves out that one
        // too): none of the stand-ins'. The frames only: the message of a
        // binary that does not load names its path.
        packageFrames: thrown.map((e) => e.stack.split('\\n')
          .filter((l) => /^\\s+at /.test(l) && l.includes(${JSON.stringify(dir)})).length <= 1),
      }));`, { args: [], execArgv: ['-r', require('node:path').join(dir, 'pretend.js')] });
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(JSON.parse(r.stdout), {
      supported: false, code: layout.code, platform: layout.key, cause: layout.broken ? true : 'none', fresh: true,
      alike: [true, true, true], fromCaller: [true, true, true], packageFrames: [true, true, true],
    }, layout.name);
  }
});

test('a static import loads where no binary does, and gives the reason and the functions that throw it', (t) => {
  for (const layout of withoutBinary) {
    const dir = packageWithoutBinary(t, layout);
    const main = path.join(dir, 'main.mjs');
    fs.writeFileSync(main, `
      import handover, { execvp, doNotCloseOnExit, handOver, supported, unsupportedReason } from './index.mjs';
      const thrown = [() => execvp('sh', ['sh']), () => doNotCloseOnExit(1)].map((f) => {
        try { f(); } catch (e) { return e.code; }
      });
      console.log(JSON.stringify({ supported, reason: unsupportedReason.code, thrown,
        same: handover.execvp === execvp && handover.handOver === handOver }));`);
    // The platform is pretended in a preload: Bun evaluates the CommonJS
    // module behind index.mjs before the entry's own code.
    const r = spawnSync(...runtimeCommand(['-r', path.join(dir, 'pretend.js'), main]), { cwd: dir, encoding: 'utf8', timeout: 60_000 });
    assert.equal(r.status, 0, `${layout.name}: ${r.stderr}`);
    assert.equal(r.stderr, '', layout.name);
    assert.deepEqual(JSON.parse(r.stdout), { supported: false, reason: layout.code, thrown: [layout.code, layout.code], same: true },
      layout.name);
  }
});
