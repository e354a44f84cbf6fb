// Exhausted memory, through the fault-injection build: every single malloc
// and realloc that the module makes, failed in turn, must stop the process
// with the fatal diagnostic and SIGABRT; nothing may come back to JavaScript
// from the call that ran out (no exception, no half-built result), and every
// call before it must have behaved exactly as in a run with no fault.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { withFaults } = require('./helpers');

// Calls that between them take every allocating path: the program name and
// the argument list (growing past its first capacity), a described object,
// a rethrown user exception, the system error texts of execvp and fcntl, and
// the int32 refusal. Each reports its outcome as one line when it is done.
const workload = `
  const m = require(process.env.HANDOVER_UNDER_TEST);
  report('loaded');
  const missing = process.execPath + '/handover-no-such-program';
  const args = Array.from({ length: 20 }, (_, i) => 'argument-' + i + '-'.repeat(i * 7));
  const calls = [
    () => m.execvp(missing, args),
    () => m.execvp(missing, ['a', { deep: { list: [1, 2, 3], text: 'x'.repeat(300) } }]),
    () => m.execvp(missing, ['a', { toJSON() { throw new RangeError('mine'); } }]),
    () => m.execvp(1, []),
    () => m.execvp('nul\\0inside', []),
    () => m.doNotCloseOnExit(1 << 20),
    () => m.doNotCloseOnExit('3'),
    () => m.doNotCloseOnExit(2),
  ];
  for (const call of calls) report(outcome(call));
  report('done');`;

const fatal = 'handover: fatal: out of memory\n';

test('every allocation that fails stops the process, with nothing returned from the call', () => {
  const baseline = withFaults('', workload);
  assert.equal(baseline.status, 0, baseline.stderr);
  assert.equal(baseline.reports.at(-1), 'done');

  for (const fn of ['malloc', 'realloc']) {
    let n = 1;
    for (;; n++) {
      const r = withFaults(`${fn}:${n}`, workload);
      if (r.status === 0) {
        // Past the last allocation: the whole run is as without a fault.
        assert.deepEqual(r.reports, baseline.reports, `${fn}:${n}`);
        break;
      }
      const where = `${fn}:${n}: status ${r.status}, signal ${r.signal}, stderr ${JSON.stringify(r.stderr)}`;
      assert.equal(r.signal, 'SIGABRT', where);
      // The diagnostic alone: no C++ exception text, no JavaScript error.
      assert.equal(r.stderr, fatal, where);
      // The calls before the failing one came back as usual; the failing
      // one never did, and nothing ran after it. (A stop may come before
      // 'loaded', from an allocation that the load itself makes.)
      assert.ok(r.reports.length < baseline.reports.length, where);
      assert.deepEqual(r.reports, baseline.reports.slice(0, r.reports.length), where);
    }
    // Each kind of allocation is taken somewhere in the workload.
    assert.ok(n > 1, `the workload makes no ${fn} call`);
  }
});
