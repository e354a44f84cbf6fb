// doNotCloseOnExit: the flag, the descriptor numbers that Node-API's
// conversion gives, and the failures.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { modulePath } = require('./helpers');

const { doNotCloseOnExit } = require(modulePath);
const O_CLOEXEC = 0o2000000;

// The open flags of fd as the kernel reports them; node opens files
// close-on-exec, so a fresh file has O_CLOEXEC here.
function flagsOf(fd) {
  const info = fs.readFileSync(`/proc/self/fdinfo/${fd}`, 'utf8');
  return parseInt(/^flags:\s+([0-7]+)$/m.exec(info)[1], 8);
}

function withOpenFile(f) {
  const fd = fs.openSync(__filename, 'r');
  try {
    return f(fd);
  } finally {
    fs.closeSync(fd);
  }
}

test('clears close-on-exec, and again when it is already clear', () => {
  withOpenFile((fd) => {
    assert.ok(flagsOf(fd) & O_CLOEXEC, 'node opened the file close-on-exec');
    assert.equal(doNotCloseOnExit(fd), undefined);
    assert.equal(flagsOf(fd) & O_CLOEXEC, 0);
    assert.equal(doNotCloseOnExit(fd, 'ignored'), undefined);
    assert.equal(flagsOf(fd) & O_CLOEXEC, 0);
  });
  assert.equal(doNotCloseOnExit(1), undefined);
});

test('numbers are taken as Node-API converts them to int32', () => {
  // Truncation toward zero and wrapping to 32 bits land on the open file.
  for (const delta of [0.9, 2 ** 32]) {
    withOpenFile((fd) => {
      doNotCloseOnExit(fd + delta);
      assert.equal(flagsOf(fd) & O_CLOEXEC, 0, `fd + ${delta}`);
    });
  }
  // 3.9, NaN and 2^32 + 3 give descriptors 3, 0 and 3; 9999.5 and 2^32 + 9999
  // give 9999, which is not open.
  const cases = [3.9, NaN, 2 ** 32 + 3, -0.5, Infinity];
  for (const n of cases) assert.equal(doNotCloseOnExit(n), undefined, String(n));
  for (const n of [9999.5, 2 ** 32 + 9999, -1])
    assert.throws(() => doNotCloseOnExit(n), { message: /EBADF/ }, String(n));
});

test('a descriptor that is not open fails with EBADF, errno and syscall', () => {
  for (const fd of [-1, 9999]) {
    assert.throws(() => doNotCloseOnExit(fd), (e) => {
      assert.ok(e instanceof Error);
      assert.equal(e.message, 'fcntl failed with code EBADF: Bad file number');
      assert.deepEqual({ ...e }, { code: 'GenericFailure', errno: -9, syscall: 'fcntl' });
      return true;
    });
  }
});

test('a value that is not a number is refused by its type name, uncoerced', () => {
  let coerced = false;
  const sneaky = { valueOf: () => ((coerced = true), 1) };
  const cases = [
    [[], 'Undefined'],
    [[undefined], 'Undefined'],
    [['3'], 'String'],
    [[null], 'Null'],
    [[true], 'Boolean'],
    [[Symbol('fd')], 'Symbol'],
    [[sneaky], 'Object'],
    [[[1]], 'Object'],
    [[() => 1], 'Function'],
    [[10n], 'Unknown'],
  ];
  for (const [args, type] of cases) {
    assert.throws(() => doNotCloseOnExit(...args), {
      message: `Failed to convert napi value ${type} to a signed 32-bit integer`,
      code: 'NumberExpected',
    });
  }
  assert.equal(coerced, false);
});
