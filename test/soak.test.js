// Leak soak: each failure path of the shipped module taken 100,000 times in a
// node of its own, after a warm-up, must grow the resident memory (measured
// after forced garbage collections) by less than 4 MiB.
//
// V8 grows its heap in one-off steps during the first few hundred thousand
// failing calls of any addon, leak or no leak: a few MiB on Node 20, tens on
// Node 22, over a hundred on Node 24, and the step ends at a different count
// on each. So the warm-up goes on in rounds of 100,000 calls until a round
// grows the memory by less than 1 MiB (at most 10 rounds), and only then are
// the 100,000 calls measured. A leak of 40 bytes a call or more never settles
// in the warm-up and shows in the measured round; one that small or smaller
// cannot settle it either without staying under 1 MiB.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const os = require('node:os');
const { root, modulePath, runtimeCommand } = require('./helpers');

const MiB = 1024 * 1024;

// Each path as the expression that takes it; `m` is the module, `missing` a
// path that cannot exist (it runs through a regular file).
const paths = {
  'file not a string': 'm.execvp(1, [])',
  'file an object, described with JSON': "m.execvp({ a: 1, b: ['x'] }, [])",
  'file a function, described by name': 'm.execvp(function named() {}, [])',
  'args not an array': "m.execvp('x', 'args')",
  'NUL in the file': "m.execvp('a\\0b', [])",
  'NUL in an argument': "m.execvp(missing, ['a', 'b\\0c'])",
  'an argument that is a symbol': "m.execvp(missing, ['a', Symbol('s')])",
  'an argument whose toJSON throws an Error, rethrown as it is':
    "m.execvp(missing, [{ toJSON() { throw thrownError; } }])",
  'an argument whose toJSON throws a non-Error': "m.execvp(missing, [{ toJSON() { throw 7; } }])",
  'an argument whose description is not a string': 'm.execvp(missing, [{ toJSON() {} }])',
  'an element getter that throws': 'm.execvp(missing, throwingArray)',
  'execvp fails with ENOENT': "m.execvp(missing, ['a', 'b', 'c'])",
  'execvp fails after a PATH search': "m.execvp('handover-no-such-program', ['a'])",
  'doNotCloseOnExit on a closed descriptor': 'm.doNotCloseOnExit(1 << 20)',
  'doNotCloseOnExit with a string': "m.doNotCloseOnExit('3')",
};

function child(expression) {
  return `
    const m = require(${JSON.stringify(modulePath)});
    const missing = process.execPath + '/handover-no-such-program';
    const thrownError = new Error('mine');
    const throwingArray = ['a'];
    Object.defineProperty(throwingArray, 1, { get() { throw thrownError; } });
    const call = () => ${expression};
    try { call(); throw new Error('the path did not fail'); }
    catch (e) { if (e && e.message === 'the path did not fail') throw e; }
    const rss = () => { gc(); gc(); return process.memoryUsage().rss; };
    const round = () => { for (let i = 0; i < 100000; i++) { try { call(); } catch {} } };
    const warmup = [];
    let before = rss();
    for (let r = 0; r < 10; r++) {
      round();
      const after = rss();
      warmup.push(after - before);
      before = after;
      if (warmup.at(-1) < ${MiB}) break;
    }
    round();
    const growth = rss() - before;
    process.stdout.write(JSON.stringify({ warmup, growth }));`;
}

function runChild(script) {
  return new Promise((resolve, reject) => {
    execFile(
      ...runtimeCommand(['--expose-gc', '-e', script]),
      { cwd: root, env: { ...process.env, PATH: '/nonexistent-a:/nonexistent-b' }, timeout: 600_000 },
      (error, stdout, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(JSON.parse(stdout))),
    );
  });
}

test('100,000 more calls of each failure path grow the resident memory by less than 4 MiB', {
  concurrency: Math.max(2, Math.floor(os.availableParallelism() / 2)),
}, async (t) => {
  const subtests = Object.entries(paths).map(([name, expression]) =>
    t.test(name, async (sub) => {
      const { warmup, growth } = await runChild(child(expression));
      const shown = (b) => (b / MiB).toFixed(2);
      sub.diagnostic(`${name}: warm-up ${warmup.map(shown).join(', ')} MiB; measured ${shown(growth)} MiB`);
      assert.ok(growth < 4 * MiB, `grew by ${shown(growth)} MiB over 100,000 calls`);
    }),
  );
  await Promise.all(subtests);
});
