// The environment of the new program: process.env of the thread that hands
// over, as it stands when it does, or the env option; and PATH taken from
// that environment. Through the package, which passes the environment on.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root, runNode, tempDir } = require('./helpers');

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
