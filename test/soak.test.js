// Leak soak: each failure path of the module taken 100,000 times in a
// process of its own, after a warm-up of 1,000 calls, must leave the module
// holding exactly what it held before: not one more block from malloc or
// realloc, not one byte more, not one Node-API reference more, while each
// call allocates at least one block.
//
// The count is the module's own memory, kept by the fault-injection build
// (the same sources, its allocations and references counted as they are
// made and freed), as the memcheck run judges only blocks with a frame of
// the module. The process's resident memory would not do: the engine grows
// its heap in steps during the first few hundred thousand failing calls of
// any addon, leak or no leak, by an amount and at a count that vary with
// the version and with how busy the machine is.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const os = require('node:os');
const { root, faultsModulePath, runtimeCommand } = require('./helpers');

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
    const m = require(${JSON.stringify(faultsModulePath)});
    const missing = process.execPath + '/handover-no-such-program';
    const thrownError = new Error('mine');
    const throwingArray = ['a'];
    Object.defineProperty(throwingArray, 1, { get() { throw thrownError; } });
    const call = () => ${expression};
    try { call(); throw new Error('the path did not fail'); }
    catch (e) { if (e && e.message === 'the path did not fail') throw e; }
    const calls = (n) => { for (let i = 0; i < n; i++) { try { call(); } catch {} } };
    calls(1000);
    const before = m.liveAllocations();
    calls(100000);
    const after = m.liveAllocations();
    process.stdout.write(JSON.stringify({ before, after }));`;
}

function runChild(script) {
  return new Promise((resolve, reject) => {
    execFile(
      ...runtimeCommand(['-e', script]),
      { cwd: root, env: { ...process.env, PATH: '/nonexistent-a:/nonexistent-b', HANDOVER_COUNT_ALLOCATIONS: '1' }, timeout: 600_000 },
      (error, stdout, stderr) => (error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(JSON.parse(stdout))),
    );
  });
}

test('100,000 more calls of each failure path leave the module holding no more memory', {
  concurrency: Math.max(2, Math.floor(os.availableParallelism() / 2)),
}, async (t) => {
  const subtests = Object.entries(paths).map(([name, expression]) =>
    t.test(name, async (sub) => {
      const { before, after } = await runChild(child(expression));
      const [blocks, bytes, references, made] = after.map((n, i) => n - before[i]);
      sub.diagnostic(`${name}: ${made} blocks allocated over 100,000 calls; held before ${before.slice(0, 3).join(', ')}, after ${after.slice(0, 3).join(', ')}`);
      assert.deepEqual({ blocks, bytes, references }, { blocks: 0, bytes: 0, references: 0 }, 'more held after 100,000 calls');
      // The count is live: the module did allocate.
      assert.ok(made >= 100_000, `${made} blocks allocated`);
    }),
  );
  await Promise.all(subtests);
});
