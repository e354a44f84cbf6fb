// The failures that a search of PATH foresees: execvp gives the errno that
// execvp(3) gives under the same PATH, and finds the same program when there
// is one; and a foreseen failure does not touch the process at all.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { modulePath, faultsModulePath, tempDir, withFaults, runtimeCommand } = require('./helpers');

const errnoName = Object.fromEntries(Object.entries(os.constants.errno).map(([name, n]) => [n, name]));
const name = 'handover-prog';

// The tree that the cases search, with one program of that name that runs.
function makeTree(dir) {
  const at = (...parts) => path.join(dir, ...parts);
  const script = (file, text, mode) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, `#!/bin/sh\necho ${text}\n`, { mode });
  };
  script(at('real', name), 'real', 0o755);
  script(at('no-exec', name), 'no-exec', 0o644);
  script(at('cwd-no-exec', name), 'cwd-no-exec', 0o644);
  script(at('cwd', name), 'cwd', 0o755);
  fs.mkdirSync(at('dir', name), { recursive: true });
  fs.mkdirSync(at('empty'));
  fs.mkdirSync(at('loop'));
  fs.symlinkSync(name, at('loop', name));
  fs.writeFileSync(at('a-file'), '');
  return at;
}

// What running file under env in cwd gives: the errno name, or the output
// of the program that ran.
function outcome(r) {
  assert.equal(r.stderr, '');
  return r.status === 0 ? r.stdout.trim() : r.stdout;
}
function viaModule(file, env, cwd) {
  const script = `
    try { require(${JSON.stringify(modulePath)}).execvp(process.argv[1], [process.argv[1]]); }
    catch (e) { process.stdout.write(/^execvp failed with code (E[A-Z0-9]+): /.exec(e.message)[1]); process.exitCode = 1; }`;
  return outcome(spawnSync(...runtimeCommand(['-e', script, file]), { env, cwd, encoding: 'utf8', input: '' }));
}
function viaLibc(reference, file, env, cwd) {
  const r = spawnSync(reference, [file], { env, cwd, encoding: 'utf8', input: '' });
  return r.status === 1 ? errnoName[Number(r.stdout)] : outcome(r);
}

test('the search gives what execvp(3) gives under the same PATH', (t) => {
  const dir = tempDir('search', t);
  const at = makeTree(dir);
  const reference = path.join(dir, 'execvp-errno');
  // The compiler runs without whatever a sanitizer run preloads into the rest.
  const { LD_PRELOAD, ...plain } = process.env;
  execFileSync('cc', ['-o', reference, path.join(__dirname, 'fixtures/execvp-errno.c')], { env: plain });

  const entries = (...names) => names.map((n) => (n === '' ? '' : at(n))).join(':');
  const long = 'x'.repeat(300);
  // [what, PATH (undefined: unset), working directory, file, outcome]
  const cases = [
    ['found in no entry', entries('empty', 'real-not'), 'empty', name, 'ENOENT'],
    ['an empty name', entries('real'), 'cwd', '', 'ENOENT'],
    ['only a file that may not be executed', entries('empty', 'no-exec'), 'empty', name, 'EACCES'],
    ['EACCES wins over an ENOENT after it', entries('no-exec', 'empty'), 'empty', name, 'EACCES'],
    ['only a directory of that name', entries('dir'), 'empty', name, 'EACCES'],
    ['a directory and a non-executable file ahead of the real one', entries('dir', 'no-exec', 'real'), 'empty', name, 'real'],
    ['an entry that is a file, last', entries('empty', 'a-file'), 'empty', name, 'ENOTDIR'],
    ['an entry that is a file, then the real one', entries('a-file', 'real'), 'empty', name, 'real'],
    ['a symlink loop ends the search', entries('loop', 'real'), 'empty', name, 'ELOOP'],
    ['an empty entry is the working directory', entries('empty', ''), 'cwd-no-exec', name, 'EACCES'],
    ['an empty entry ahead of the real one', entries('', 'real'), 'cwd', name, 'cwd'],
    ['PATH set and empty: the working directory', '', 'cwd', name, 'cwd'],
    ['PATH unset: the default path, without the working directory', undefined, 'cwd', name, 'ENOENT'],
    ['PATH unset: the default path', undefined, 'empty', 'true', ''],
    ['a name with a slash, not executable', entries('real'), 'empty', at('no-exec', name), 'EACCES'],
    ['a name with a slash, relative', entries('real'), 'cwd', `./${name}`, 'cwd'],
    ['a name with a slash, missing', entries('real'), 'empty', at('empty', name), 'ENOENT'],
    ['a name with a slash, a directory', entries('real'), 'empty', at('dir', name), 'EACCES'],
    ['a name with a slash below a file', entries('real'), 'empty', at('a-file', name), 'ENOTDIR'],
    ['a name with a slash, too long a component', entries('real'), 'empty', `${long}/x`, 'ENAMETOOLONG'],
    ['a name too long for any entry', entries('real'), 'empty', long, 'ENAMETOOLONG'],
  ];
  const base = Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== 'PATH'));
  for (const [what, PATH, cwd, file, expected] of cases) {
    const env = PATH === undefined ? base : { ...base, PATH };
    const libc = viaLibc(reference, file, env, at(cwd));
    assert.equal(libc, expected, `${what}: execvp(3) itself`);
    assert.equal(viaModule(file, env, at(cwd)), libc, what);
  }
});

// The fault build traces every fcntl(2) and sigaction(2) that the module
// makes: a failure that the search foresees makes none, and neither does it
// take the lock; a failure that only trying shows (a program that is being
// written: ETXTBSY) goes through the prepared window, and is undone.
test('a foreseen failure makes no fcntl or sigaction call', (t) => {
  const dir = tempDir('trace', t);
  const at = makeTree(dir);
  const busy = at('real', name);
  const trace = path.join(dir, 'trace');
  const r = withFaults('', `
    const fs = require('node:fs');
    const m = require(process.env.HANDOVER_UNDER_TEST);
    const mark = (s) => fs.appendFileSync(process.env.HANDOVER_TRACE, s + '\\n');
    for (const file of ['handover-no-such-program', '', ${JSON.stringify(at('no-exec', name))},
                        ${JSON.stringify(at('dir', name))}, ${JSON.stringify(at('a-file', name))}, ${JSON.stringify(name)}]) {
      mark('call ' + file);
      report(outcome(() => m.execvp(file, ['x'])).message);
    }
    const writer = fs.openSync(${JSON.stringify(busy)}, 'r+');
    mark('call busy');
    report(outcome(() => m.execvp(${JSON.stringify(busy)}, ['x'])).message);`, {
    env: { HANDOVER_TRACE: trace, PATH: [at('empty'), at('no-exec'), at('dir')].join(':') },
  });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.reports, [
    'ENOENT: No such file or directory',
    'ENOENT: No such file or directory',
    'EACCES: Permission denied',
    'EACCES: Permission denied',
    'ENOTDIR: Not a directory',
    'EACCES: Permission denied',
    'ETXTBSY: Text file busy',
  ].map((text) => `execvp failed with code ${text}`));

  const calls = fs.readFileSync(trace, 'utf8').split('call ').slice(1);
  const touching = (lines) => lines.split('\n').filter((l) => /^(fcntl|sigaction) /.test(l));
  for (const lines of calls.slice(0, -1)) assert.deepEqual(touching(lines), [], lines.split('\n')[0]);
  const busyCalls = touching(calls.at(-1));
  assert.ok(busyCalls.some((l) => l.startsWith('fcntl ')) && busyCalls.some((l) => l.startsWith('sigaction ')),
    `the unforeseen failure is prepared and undone: ${busyCalls}`);
  assert.ok(fs.existsSync(faultsModulePath));
});
