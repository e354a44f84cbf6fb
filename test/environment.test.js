// The environment of the new program: process.env of the thread that hands
// over, as it stands when it does, or the env option; and PATH taken from
// that environment. Through the package, which passes the environment on.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { root, modulePath, runNode, tempDir, emulated } = require('./helpers');
const { runtimeCommand } = require('./runner.js');

const tmp = tempDir('environment');
const pkg = JSON.stringify(root);

// A program of the same name in two directories, so that the one that runs
// tells which PATH the search used.
const local = path.join(tmp, 'local');
const global = path.join(tmp, 'global');
for (const [dir, which] of [[local, 'local'], [global, 'global']]) {
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'handover-tool'),
    `#!/bin/sh\necho ${which} "$H_NEW" "$H_CHANGED" "\${H_GONE-unset}" "\${SECRET_TOKEN-no secret}"\n`, { mode: 0o755 });
}

// The changes a launcher makes before it hands over to a program found
// through the PATH it set.
const changes = `
  process.env.H_NEW = 'js';
  process.env.H_CHANGED = 'js';
  delete process.env.H_GONE;
  delete process.env.SECRET_TOKEN;
  process.env.PATH = ${JSON.stringify(local)} + ':' + process.env.PATH;
  require(${pkg}).execvp('handover-tool', ['handover-tool']);`;
const started = { H_CHANGED: 'orig', H_GONE: 'present', SECRET_TOKEN: 'hunter2', PATH: `${global}:/usr/bin:/bin` };

test('the new program gets process.env as the thread that hands over left it, and its PATH', () => {
  const ways = {
    'main thread': changes,
    worker: `
      const { Worker } = require('node:worker_threads');
      new Worker(${JSON.stringify(changes)}, { eval: true });
      setTimeout(() => {}, 30000).unref();`,
    'worker sharing the environment': `
      const { Worker, SHARE_ENV } = require('node:worker_threads');
      new Worker(${JSON.stringify(changes)}, { eval: true, env: SHARE_ENV });
      setTimeout(() => {}, 30000).unref();`,
  };
  for (const [way, script] of Object.entries(ways)) {
    const r = runNode(script, { env: started });
    assert.equal(r.status, 0, `${way}: ${r.stderr}`);
    assert.equal(r.stdout, 'local js js unset no secret\n', way);
  }
});

test('the env option is the whole environment, converted as spawn converts it', () => {
  const r = runNode(`
    const env = Object.create({ INHERITED: 'from the prototype' });
    Object.assign(env, { PATH: ${JSON.stringify(global)}, NUMBER: 1, EMPTY: '', NULL: null, GONE: undefined,
      OBJECT: {}, 'WITH SPACE': 'a=b c', UNICODE: 'é✓' });
    require(${pkg}).execvp('handover-tool', ['handover-tool'], { env });`, { env: { H_NEW: 'not passed' } });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'global   unset no secret\n');

  const dump = runNode(`
    require(${pkg}).execvp('/usr/bin/env', ['env'], { env: Object.assign(Object.create({ INHERITED: 'yes' }),
      { NUMBER: 1, EMPTY: '', NULL: null, GONE: undefined, OBJECT: {}, 'WITH SPACE': 'a=b c', UNICODE: 'é✓' }) });`);
  assert.equal(dump.status, 0, dump.stderr);
  assert.deepEqual(dump.stdout.split('\n').filter(Boolean).sort(), [
    'EMPTY=', 'INHERITED=yes', 'NULL=null', 'NUMBER=1', 'OBJECT=[object Object]', 'UNICODE=é✓', 'WITH SPACE=a=b c',
  ]);

  // An empty environment: nothing is passed, and the search takes the C
  // library's default path, where sh is.
  const empty = runNode(`require(${pkg}).execvp('env', ['env'], { env: {} });`);
  assert.equal(empty.status, 0, empty.stderr);
  assert.equal(empty.stdout, '');
});

test('bad options are refused before anything runs, as spawn refuses them', () => {
  const r = runNode(`
    const { execvp } = require(${pkg});
    const outcomes = [5, null, [], 'env', { env: 5 }, { env: [] }, { env: 'PATH=/bin' }, { env: () => {} },
      { env: { A: 'a\\u0000b' } }, { env: { ['A\\u0000']: 'b' } }].map((options) => {
      try { execvp('sh', ['sh', '-c', 'echo ran'], options); return 'returned'; }
      catch (e) { return [e.name, e.code, e.message]; }
    });
    // undefined and null for env stand for process.env, as in spawn.
    let seen = 0;
    for (const options of [undefined, {}, { env: undefined }, { env: null }]) {
      try { execvp('handover-no-such-program', [], options); } catch (e) { if (e.errno === -2) seen++; }
    }
    outcomes.push(seen);
    // A Symbol has no string form, in spawn either: the runtime's own TypeError.
    try { execvp('sh', ['sh'], { env: { A: Symbol('s') } }); } catch (e) { outcomes.push(e instanceof TypeError); }
    process.stdout.write(JSON.stringify(outcomes));`);
  assert.equal(r.status, 0, r.stderr);
  const type = (what, received) => ['TypeError', 'ERR_INVALID_ARG_TYPE', `The ${what} must be of type object. ${received}`];
  const nul = (name, received) =>
    ['TypeError', 'ERR_INVALID_ARG_VALUE', `The property '${name}' must be a string without null bytes. Received ${received}`];
  assert.deepEqual(JSON.parse(r.stdout), [
    type('"options" argument', 'Received type number (5)'),
    type('"options" argument', 'Received null'),
    type('"options" argument', 'Received an instance of Array'),
    type('"options" argument', "Received type string ('env')"),
    type('"options.env" property', 'Received type number (5)'),
    type('"options.env" property', 'Received an instance of Array'),
    type('"options.env" property', "Received type string ('PATH=/bin')"),
    type('"options.env" property', 'Received function env'),
    nul("options.env['A']", "'a\\x00b'"),
    nul("options.env['A\u0000']", "'A\\x00'"),
    4,
    true,
  ]);
});

// A program found by its bare name in a directory that only the replaced
// process.env's PATH names, which tells whether SECRET, set at start-up,
// reached it.
const greetDir = path.join(tmp, 'greet');
fs.mkdirSync(greetDir);
fs.writeFileSync(path.join(greetDir, 'handover-greet'), '#!/bin/sh\necho "${SECRET-unset} ${GREETING-unset}"\n',
  { mode: 0o755 });

test('a replaced process.env is the whole environment of the new program, and its PATH is searched', () => {
  const replacement = `{ PATH: ${JSON.stringify(greetDir)} + ':' + process.env.PATH, GREETING: 'hi' }`;
  const handOver = (options = '') => `require(${pkg}).execvp('handover-greet', ['handover-greet']${options});`;
  const ways = {
    'main thread': `process.env = ${replacement}; ${handOver()}`,
    'main thread, options without env': `process.env = ${replacement}; ${handOver(', {}')}`,
    'main thread, env: process.env': `process.env = ${replacement}; ${handOver(', { env: process.env }')}`,
    'main thread, a frozen replacement': `process.env = Object.freeze(${replacement}); ${handOver()}`,
    'main thread, a Proxy over a replacement': `process.env = new Proxy(${replacement}, {}); ${handOver()}`,
    // With a worker possible, the main thread reads process.env through the
    // runtime as a worker does.
    'main thread, node:worker_threads loaded': `require('node:worker_threads'); process.env = ${replacement}; ${handOver()}`,
    // Node's own object put back is the C environment again.
    "main thread, the runtime's own object put back": `
      const own = process.env; process.env = ${replacement}; process.env = own;
      delete own.SECRET; own.GREETING = 'hi'; own.PATH = ${JSON.stringify(greetDir)} + ':' + own.PATH; ${handOver()}`,
    worker: `
      const { Worker } = require('node:worker_threads');
      new Worker(${JSON.stringify(`process.env = ${replacement}; ${handOver()}`)}, { eval: true });
      setTimeout(() => {}, 30000).unref();`,
  };
  for (const [way, script] of Object.entries(ways)) {
    const r = runNode(script, { env: { SECRET: 'hunter2', GREETING: 'from start-up' } });
    assert.equal(r.status, 0, `${way}: ${r.stderr}`);
    assert.equal(r.stdout, 'unset hi\n', way);
  }
});

test('telling a replaced process.env from the runtime\'s own leaves the replacement as it was', () => {
  const r = runNode(`
    const { execvp } = require(${pkg});
    const seen = { set: 0, deleteProperty: 0 };
    const traps = new Proxy({ PATH: '/nonexistent' }, {
      set(target, key, value) { seen.set++; return Reflect.set(target, key, value); },
      deleteProperty(target, key) { seen.deleteProperty++; return Reflect.deleteProperty(target, key); },
    });
    const plain = { PATH: '/nonexistent', A: 'a' };
    const out = [];
    for (const env of [plain, traps]) {
      process.env = env;
      for (let i = 0; i < 2; ++i) {
        try { execvp('handover-no-such-program', ['x']); } catch (e) { out.push(e.errno); }
      }
      out.push(Reflect.ownKeys(env).map(String).join());
    }
    // Whatever was written to the Proxy was taken back.
    process.stdout.write(JSON.stringify({ out, undone: seen.set === seen.deleteProperty }));`);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), { out: [-2, -2, 'PATH,A', -2, -2, 'PATH'], undone: true });
});

test('the bytes of the environment are the same with and without an options object', () => {
  // A C environment that no JavaScript string can hold: bytes that are not
  // UTF-8, a name twice, an entry with no '='. The binding execs xargs with
  // the entries, and env(1) adds the bytes that xargs reads from stdin.
  const [command, commandArgs] = runtimeCommand([]);
  // Under an emulator, the runtime that xargs starts needs the emulator's own
  // variables.
  const emulator = Object.keys(process.env).filter((k) => k.startsWith('QEMU_')).map((k) => `${k}=${process.env[k]}`);
  const entries = ['A=1', 'A=2', 'NOEQUALS', `PATH=${process.env.PATH}`, ...emulator];
  const bad = Buffer.from('BAD=\xff\xfe(\xc3)', 'latin1');
  const newEnvironment = (options, prelude = '') => {
    const stage = `${prelude} require(${pkg}).execvp('cat', ['cat', '/proc/self/environ']${options});`;
    const input = Buffer.concat([bad, ...[command, ...commandArgs, '-e', stage].map((a) => Buffer.from(`\0${a}`))]);
    const r = spawnSync(command, [...commandArgs, '-e',
      `require(${JSON.stringify(modulePath)}).execvp('xargs', ['xargs', '-0', 'env'], ${JSON.stringify(entries)});`],
    { cwd: root, input, timeout: 60_000 });
    assert.equal(r.status, 0, `${options}: ${r.stderr}`);
    return r.stdout;
  };
  const ways = {
    '': '', '{}': ', {}', '{ env: undefined }': ', { env: undefined }', '{ env: process.env }': ', { env: process.env }',
  };
  const seen = Object.entries(ways).map(([way, options]) => [way, newEnvironment(options).toString('latin1')]);
  for (const [way, bytes] of seen.slice(1)) assert.equal(bytes, seen[0][1], way);
  // qemu-user builds the emulated program's environment anew, one entry per
  // name and none without '=': the C environment's own shape is not seen there.
  if (emulated) return;
  const runtimeView = newEnvironment(', {}', "require('node:worker_threads');").toString('latin1');
  const pairs = (text) => text.split('\0').filter((e) => !e.startsWith('_='));
  if (process.versions.bun === undefined) {
    // Node's main thread passes the C environment on byte for byte.
    assert.deepEqual(pairs(seen[0][1]), [...entries, bad.toString('latin1'), ''], 'as it is');
  }
  // Read through the runtime, as spawn reads it (and on Node's main thread
  // wherever a worker may run): each byte that is not UTF-8 is U+FFFD, and a
  // name passes once, as process.env shows it: Node keeps the first value and
  // leaves an entry with no '=' out, Bun keeps the last and gives it ''.
  const replaced = Buffer.from('BAD=\ufffd\ufffd(\ufffd)').toString('latin1');
  const shown = process.versions.bun === undefined ? ['A=1'] : ['A=2', 'NOEQUALS='];
  assert.deepEqual(pairs(runtimeView).sort(), ['', ...shown, `PATH=${process.env.PATH}`, ...emulator, replaced].sort(), 'as read');
});

test("with an env option, process.env's NODE_V8_COVERAGE passes on as spawn passes it", () => {
  const coverage = path.join(tmp, 'coverage');
  fs.mkdirSync(coverage);
  // [env option, process.env's NODE_V8_COVERAGE, what the new program gets]
  const cases = [
    ['{ A: "a" }', coverage, coverage],
    ['{ A: "a", NODE_V8_COVERAGE: "own" }', coverage, 'own'],
    ['Object.create({ NODE_V8_COVERAGE: "inherited" })', coverage, coverage],
    ['{ NODE_V8_COVERAGE: undefined }', coverage, undefined],
    ['{ A: "a" }', '', undefined],
  ];
  for (const [option, inProcess, expected] of cases) {
    const r = runNode(`
      // Two of them: spawn writes NODE_V8_COVERAGE into the object it is given.
      const make = () => (${option});
      const spawned = require('node:child_process').spawnSync('/usr/bin/env', [], { env: make(), encoding: 'utf8' }).stdout;
      require('node:fs').writeSync(1, JSON.stringify(spawned) + '\\n');
      require(${pkg}).execvp('/usr/bin/env', ['env'], { env: make() });`, { env: { NODE_V8_COVERAGE: inProcess } });
    assert.equal(r.status, 0, `${option}: ${r.stderr}`);
    const [first, ...passed] = r.stdout.split('\n').filter(Boolean);
    const value = passed.filter((l) => l.startsWith('NODE_V8_COVERAGE=')).map((l) => l.slice(17));
    assert.deepEqual(value, expected === undefined ? [] : [expected], option);
    // Bun's spawn leaves it out.
    if (process.versions.bun === undefined) assert.deepEqual(passed.sort(), JSON.parse(first).split('\n').filter(Boolean).sort(), option);
  }
});

test('a worker sharing the environment that churns it never makes the hand-over fail or pass garbage', async () => {
  const count = 5000;
  const script = `
    const { Worker, SHARE_ENV } = require('node:worker_threads');
    const worker = new Worker(${JSON.stringify(`
      const { parentPort } = require('node:worker_threads');
      for (let round = 0; ; ++round) {
        for (let i = 0; i < ${count}; ++i) process.env['HANDOVER_CHURN_' + i] = 'value-' + i;
        if (round === 0) parentPort.postMessage('churning');
        for (let i = 0; i < ${count}; ++i) delete process.env['HANDOVER_CHURN_' + i];
      }`)}, { eval: true, env: SHARE_ENV });
    worker.once('message', () => require(${pkg}).execvp('env', ['env', '-0']));`;
  const [command, commandArgs] = runtimeCommand(['-e', script]);
  const once = () => new Promise((resolve, reject) => {
    const child = spawn(command, commandArgs, { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, err, entries: Buffer.concat(out).toString('latin1').split('\0') }));
  });
  const runs = 60;
  const results = [];
  for (let started = 0; started < runs; started += 4) results.push(...await Promise.all([once(), once(), once(), once()]));
  const failed = results.filter((r) => r.status !== 0)
    .map((r) => r.err.split('\n').find((l) => /Error/.test(l)) || r.err || `status ${r.status}, signal ${r.signal}`);
  const malformed = results.flatMap((r) => r.entries.slice(0, -1).filter((e) => {
    const churned = /^HANDOVER_CHURN_(\d+)=(.*)$/s.exec(e);
    return churned ? churned[2] !== `value-${churned[1]}` : !/^[^=]+=/.test(e) || !(e.slice(0, e.indexOf('=')) in process.env);
  }));
  assert.deepEqual({ failed, malformed }, { failed: [], malformed: [] });
  // The worker did churn while the main thread handed over.
  assert.ok(results.some((r) => r.entries.some((e) => e.startsWith('HANDOVER_CHURN_'))));
});

test('a NUL in a replaced process.env is refused before anything runs, on the main thread and in a worker', () => {
  const body = `process.env = { PATH: process.env.PATH, A: 'a\\u0000b' };
    let outcome = 'returned';
    try { require(${pkg}).execvp('sh', ['sh', '-c', 'echo ran']); } catch (e) { outcome = [e.name, e.code]; }
    console.log(JSON.stringify(outcome));`;
  const ways = {
    'main thread': body,
    worker: `new (require('node:worker_threads').Worker)(${JSON.stringify(body)}, { eval: true });`,
  };
  for (const [way, script] of Object.entries(ways)) {
    const r = runNode(script);
    assert.equal(r.status, 0, `${way}: ${r.stderr}`);
    assert.deepEqual(JSON.parse(r.stdout), ['TypeError', 'ERR_INVALID_ARG_VALUE'], way);
  }
});
