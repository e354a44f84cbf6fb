// doNotCloseOnExit: the flag, the numbers that name a descriptor, and the
// failures.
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

test('a number that names no descriptor is refused, and fcntl is not called', () => {
  // Truncated and wrapped, each of these would act on the open file, or on
  // descriptor 0, 3 or 21, and succeed.
  withOpenFile((fd) => {
    const cases = [fd + 0.9, fd + 2 ** 32, fd - 2 ** 32, 3.9, 21.9, -0.5, NaN, Infinity, -Infinity,
      Number(process.env.HANDOVER_NO_SUCH_VARIABLE), 2 ** 31, -(2 ** 31) - 1, 2 ** 53, Number.MAX_VALUE,
      Number.MIN_VALUE];
    for (const n of cases) {
      assert.throws(() => doNotCloseOnExit(n), {
        message: 'Failed to convert napi value Number to a signed 32-bit integer: ' +
          'not a whole number from -2147483648 to 2147483647',
        code: 'InvalidArg',
      }, String(n));
    }
    assert.ok(flagsOf(fd) & O_CLOEXEC, 'the open file is still close-on-exec');
  });
  // Every whole number in range goes to fcntl(2) as it is: -0 is 0, and the
  // ends of the range and -1 are no descriptors.
  assert.equal(doNotCloseOnExit(-0), undefined);
  assert.equal(doNotCloseOnExit(2.0), undefined);
  for (const n of [-1, 2 ** 31 - 1, -(2 ** 31), 9999])
    assert.throws(() => doNotCloseOnExit(n), { message: 'fcntl failed with code EBADF: Bad file number' }, String(n));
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
