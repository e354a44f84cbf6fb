// The system error table against the errno numbers that node knows.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root } = require('./helpers');

// The module's rows, read from its source: { code, name, description }.
const rows = [
  ...fs
    .readFileSync(path.join(root, 'src/process/system/system_error.cc'), 'utf8')
    .matchAll(/^\s*\{(\d+), "([A-Za-z0-9]+)", "([^"]*)"\},$/gm),
].map(([, code, name, description]) => ({ code: Number(code), name, description }));

test('the table has a row for code 0 and each of 1 to 133 but 41 and 58', () => {
  const codes = rows.map((r) => r.code);
  const expected = [0, ...Array.from({ length: 133 }, (_, i) => i + 1).filter((c) => c !== 41 && c !== 58)];
  assert.deepEqual(codes, expected);
  assert.deepEqual(rows[0], { code: 0, name: 'UnknownErrno', description: 'Unknown errno' });
});

test('every errno name that node knows has its number in the table', () => {
  const byName = new Map(rows.map((r) => [r.name, r.code]));
  const known = Object.entries(os.constants.errno);
  assert.ok(known.length > 70, `node knows ${known.length} names`);
  // Names that Linux defines as aliases of another number (EWOULDBLOCK is
  // EAGAIN, EDEADLOCK is EDEADLK, ENOTSUP is EOPNOTSUPP) share its row.
  const aliases = { EWOULDBLOCK: 'EAGAIN', EDEADLOCK: 'EDEADLK', ENOTSUP: 'EOPNOTSUPP' };
  for (const [name, number] of known) {
    const row = byName.get(aliases[name] ?? name);
    assert.equal(row, number, name);
  }
});
