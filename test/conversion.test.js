// How execvp's arguments are taken: the program name as a string, the
// argument list as an array of strings, and how refused values are shown.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { modulePath } = require('./helpers');

const { execvp } = require(modulePath);
const nowhere = 'handover-no-such-program';

const refused = (description) => ({
  message: `Failed to convert JavaScript value \`${description}\` to a UTF-8 string`,
  code: 'StringExpected',
});

test('a refused value is described in the message', () => {
  class Named {}
  const cases = [
    [42, 'Number 42 '],
    [1.5, 'Number 1.5 '],
    [NaN, 'Number NaN '],
    [true, 'Boolean true '],
    [{ a: 1 }, 'Object {"a":1}'],
    [[1, 'x'], 'Object [1,"x"]'],
    [new Date(0), 'Object "1970-01-01T00:00:00.000Z"'],
    [function foo() {}, 'function foo(..) '],
    [() => {}, 'function anonymous(..) '],
    [Named, 'function Named(..) '],
    [undefined, 'Undefined'],
    [null, 'Null'],
    [Symbol('s'), 'Symbol'],
    [10n, 'Unknown'],
  ];
  for (const [value, description] of cases) {
    // As the program name, and as an element of the list.
    assert.throws(() => execvp(value, []), refused(description), description);
    assert.throws(() => execvp(nowhere, ['a', value]), refused(description), description);
  }
  assert.throws(() => execvp(), refused('Undefined'));
});

test('an exception thrown while describing reaches the caller as it was', () => {
  const mine = Object.assign(new RangeError('mine'), { extra: 1 });
  const circular = {};
  circular.self = circular;
  // The engine's own refusal, in its own words (V8 and JavaScriptCore word
  // them differently): the module must pass it on untouched.
  const fromJSON = (value) => {
    try { JSON.stringify(value); } catch (e) { return e; }
    assert.fail('JSON.stringify took it');
  };
  const sameAs = (expected) => (e) => e instanceof TypeError && e.constructor === expected.constructor &&
    e.message === expected.message && !('code' in e);
  const cases = [
    [{ toJSON() { throw mine; } }, (e) => e === mine && e.extra === 1 && !('code' in e)],
    [circular, sameAs(fromJSON(circular))],
    [{ big: 1n }, sameAs(fromJSON({ big: 1n }))],
  ];
  for (const [value, check] of cases) {
    assert.throws(() => execvp(value, []), check);
    assert.throws(() => execvp(nowhere, [value]), check);
  }
});

test('a thrown value that is not an Error becomes an Error with its string form', () => {
  const plain = { toString: () => 'plain object' };
  const cases = [
    ['boom', 'boom'],
    [42, '42'],
    [undefined, 'undefined'],
    [plain, 'plain object'],
    [() => 0, '() => 0'],
    // Their string form cannot be had: the reason is empty, and the failed
    // coercion's TypeError does not escape.
    [Symbol('no string'), ''],
    [Object.create(null), ''],
  ];
  for (const [thrown, message] of cases) {
    assert.throws(
      () => execvp({ toJSON() { throw thrown; } }, []),
      (e) => e instanceof Error && e.message === message && e.code === 'GenericFailure',
      message,
    );
  }
});

test('values whose description is not a string fail with an empty reason', () => {
  class StaticName {
    static name() {}
  }
  const cases = [{ toJSON: () => undefined }, StaticName];
  for (const value of cases) assert.throws(() => execvp(value, []), { message: '', code: 'StringExpected' });
});

test('descriptions use the global JSON and the function name as they are now', (t) => {
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'JSON');
  t.after(() => Object.defineProperty(globalThis, 'JSON', saved));

  globalThis.JSON = { stringify: (v) => `custom:${typeof v}` };
  assert.throws(() => execvp({}, []), refused('Object custom:object'));

  const lookup = new Error('no JSON today');
  Object.defineProperty(globalThis, 'JSON', { configurable: true, get() { throw lookup; } });
  assert.throws(() => execvp({}, []), (e) => e === lookup);

  Object.defineProperty(globalThis, 'JSON', saved);
  globalThis.JSON = { get stringify() { throw lookup; } };
  assert.throws(() => execvp({}, []), (e) => e === lookup);

  Object.defineProperty(globalThis, 'JSON', saved);
  const nameless = function () {};
  const fromGetter = new EvalError('name getter');
  Object.defineProperty(nameless, 'name', { get() { throw fromGetter; } });
  assert.throws(() => execvp(nameless, []), (e) => e === fromGetter);
});

test('the argument list must be an array', () => {
  const notArrays = ['ls', 1, undefined, null, { length: 1, 0: 'ls' }, new Set(['ls']), new Uint8Array(1)];
  for (const value of notArrays) {
    assert.throws(() => execvp(nowhere, value), { message: 'Given napi value is not an array', code: 'InvalidArg' });
  }
  assert.throws(() => execvp(nowhere), { message: 'Given napi value is not an array', code: 'InvalidArg' });
});

test('elements are read in order, up to the length read at the start', () => {
  // A hole reads as undefined.
  assert.throws(() => execvp(nowhere, ['a', , 'b']), refused('Undefined')); // eslint-disable-line no-sparse-arrays
  // A getter that empties the array does not shorten the walk.
  const shrinking = ['a', 'b'];
  Object.defineProperty(shrinking, 0, {
    configurable: true,
    get() {
      shrinking.length = 0;
      return 'a';
    },
  });
  assert.throws(() => execvp(nowhere, shrinking), refused('Undefined'));
  // A throwing getter's exception is what the caller gets.
  const thrown = new Error('from getter');
  const throwing = ['a', 'b'];
  Object.defineProperty(throwing, 1, { get() { throw thrown; } });
  assert.throws(() => execvp(nowhere, throwing), (e) => e === thrown);
  // Later elements are not read after a failure.
  let read = false;
  const after = ['a', 2, 'c'];
  Object.defineProperty(after, 2, { get: () => ((read = true), 'c') });
  assert.throws(() => execvp(nowhere, after), refused('Number 2 '));
  assert.equal(read, false);
});

test('checks run in order: name, list, NUL in the name, NUL in elements, exec', () => {
  let listTouched = false;
  const watched = new Proxy([], { get: (target, key) => ((listTouched = true), target[key]) });
  assert.throws(() => execvp(1, watched), refused('Number 1 '));
  assert.throws(() => execvp(1, 'not an array'), refused('Number 1 '));
  assert.equal(listTouched, false);

  const invalid = { message: 'Invalid string', code: 'GenericFailure' };
  assert.throws(() => execvp('a\0b', ['x', 1]), refused('Number 1 '));
  assert.throws(() => execvp('a\0b', ['x']), invalid);
  assert.throws(() => execvp('ls', ['ls', 'a\0b']), invalid);
  assert.throws(() => execvp('\0', []), invalid);
  assert.throws(() => execvp(nowhere, ['ok', 'a\0b', 1n]), refused('Unknown'));
});
