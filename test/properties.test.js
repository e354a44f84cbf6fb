// Property-based tests of both functions with fast-check: arbitrary and
// hostile values (proxies, throwing and mutating getters, sparse arrays and
// huge lengths, symbols, BigInt, lone surrogates and NUL bytes, misbehaving
// toJSON, a replaced global JSON) must never crash node, and every outcome is
// one of:
//   - undefined (doNotCloseOnExit only: execvp never returns),
//   - an Error whose code is one of the Node-API status names,
//   - exactly the value (the same object) that JavaScript run by the call threw.
// The properties run in a node of their own, so that a crash, or an exec that
// got through, shows as that node's exit rather than killing the runner. The
// program names all lead through a regular file (node's own binary), so no
// exec can ever succeed.
//
// Runs are bounded: HANDOVER_FC_RUNS per property (default 300); a failure
// prints its seed, and HANDOVER_FC_SEED replays it.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { root, runNode } = require('./helpers');

function properties() {
  const fc = require('fast-check');
  const m = require(process.env.HANDOVER_UNDER_TEST);
  const runs = Number(process.env.HANDOVER_FC_RUNS || 300);
  const seed = process.env.HANDOVER_FC_SEED ? Number(process.env.HANDOVER_FC_SEED) : undefined;
  const statuses = new Set([
    'Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected', 'FunctionExpected',
    'NumberExpected', 'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException',
    'Cancelled', 'EscapeCalledTwice', 'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull',
    'Closing', 'BigintExpected', 'DateExpected', 'ArrayBufferExpected',
    'DetachableArraybufferExpected', 'WouldDeadlock', 'NoExternalBuffersAllowed', 'Unknown',
  ]);
  const realJSON = JSON;
  const realStringify = JSON.stringify;
  const missing = process.execPath + '/handover-no-such-program';

  // Everything that JavaScript throws during one call: the values thrown by
  // the generated getters, traps and toJSON methods, and whatever the engine
  // throws out of JSON.stringify (a BigInt, a cycle, a stack overflow).
  let thrown = [];
  const raise = (value) => {
    thrown.push(value);
    throw value;
  };

  // A value is generated as a recipe (fast-check can show and shrink it) and
  // built fresh for each call by make().
  const leaf = fc.oneof(
    fc.anything({
      withBigInt: true, withBoxedValues: true, withDate: true, withMap: true, withSet: true,
      withNullPrototype: true, withObjectString: true, withSparseArray: true, withTypedArray: true,
      maxDepth: 3,
    }),
    fc.string({ unit: 'binary' }),
    fc.string({ unit: fc.constantFrom('a', '\0', '\uD800', '\uDFFF', '\uDBFF\uDFFF', 'é', '/') }),
    fc.bigInt(),
    fc.double(),
    fc.string().map((s) => Symbol(s)),
  ).map((value) => ({ kind: 'plain', value }));

  const thrownValue = fc.oneof(fc.constant('error'), fc.anything({ maxDepth: 1 }));
  const throwing = (what) => (what === 'error' ? raise(new Error('thrown by a test value')) : raise(what));

  const recipe = fc.letrec((tie) => ({
    value: fc.oneof({ depthSize: 'small', withCrossShrink: true }, leaf, leaf, tie('hostile')),
    hostile: fc.oneof(
      // toJSON that throws, or returns something that is not a string.
      fc.record({ kind: fc.constant('toJSON throws'), what: thrownValue }),
      fc.record({ kind: fc.constant('toJSON returns'), inner: tie('value') }),
      // Proxies of objects, arrays and functions, passing or throwing.
      fc.record({
        kind: fc.constant('proxy'),
        target: fc.constantFrom('object', 'array', 'function'),
        throws: fc.option(thrownValue, { nil: undefined }),
      }),
      // A function with a throwing or odd name.
      fc.record({ kind: fc.constant('function'), name: fc.oneof(fc.constant('throws'), leaf) }),
      // An object with a getter that throws.
      fc.record({ kind: fc.constant('throwing getter'), what: thrownValue }),
      // Nesting.
      fc.record({ kind: fc.constant('object'), entries: fc.dictionary(fc.string(), tie('value'), { maxKeys: 3 }) }),
      fc.record({ kind: fc.constant('array'), items: fc.array(tie('value'), { maxLength: 3 }) }),
    ),
  })).value;

  function make(r) {
    switch (r.kind) {
      case 'plain':
        return r.value;
      case 'toJSON throws':
        return { toJSON: () => throwing(r.what) };
      case 'toJSON returns':
        return { toJSON: () => make(r.inner) };
      case 'proxy': {
        const target = r.target === 'object' ? { a: 1 } : r.target === 'array' ? ['a'] : function f() {};
        const handler = {};
        if (r.throws !== undefined)
          for (const trap of ['get', 'has', 'ownKeys', 'getOwnPropertyDescriptor', 'getPrototypeOf'])
            handler[trap] = () => throwing(r.throws);
        return new Proxy(target, handler);
      }
      case 'function': {
        const f = function () {};
        Object.defineProperty(f, 'name',
          r.name === 'throws' ? { get: () => throwing('error') } : { value: make(r.name) });
        return f;
      }
      case 'throwing getter':
        return Object.defineProperty({}, 'x', { enumerable: true, get: () => throwing(r.what) });
      case 'object':
        return Object.fromEntries(Object.entries(r.entries).map(([k, v]) => [k, make(v)]));
      case 'array':
        return r.items.map(make);
    }
    throw new Error('unknown recipe ' + r.kind);
  }

  // The program name: a string (always led through a regular file, so that no
  // exec can succeed) or any other value.
  const file = fc.oneof(
    fc.string({ unit: 'binary' }).map((s) => ({ kind: 'path', s })),
    fc.string({ unit: fc.constantFrom('a', '\0', '\uD800', '.', '/') }).map((s) => ({ kind: 'path', s })),
    recipe,
  );
  // Strings that a recipe makes are led through the regular file too: a bare
  // name would be searched for on PATH.
  const makeFile = (f) => {
    const value = f.kind === 'path' ? f.s : make(f);
    return typeof value === 'string' ? missing + '/' + value : value;
  };

  // The argument list: arrays of values, sparse or with a huge length, with
  // getters that throw or change the array while it is read, or not an array.
  const args = fc.oneof(
    fc.array(fc.oneof(fc.string({ unit: 'binary' }), fc.string(), recipe), { maxLength: 6 })
      .map((items) => ({ kind: 'array', items })),
    fc.record({ kind: fc.constant('sparse'), items: fc.sparseArray(fc.string(), { maxLength: 20 }) }),
    fc.record({
      kind: fc.constant('huge'),
      items: fc.array(fc.string(), { maxLength: 3 }),
      length: fc.constantFrom(2 ** 32 - 1, 2 ** 31, 1e6),
    }),
    fc.record({
      kind: fc.constant('getter'),
      items: fc.array(fc.string(), { minLength: 1, maxLength: 5 }),
      at: fc.nat(5),
      does: fc.oneof(
        fc.constant('throws'),
        fc.constant('pushes'),
        fc.constant('empties'),
        fc.constant('grows huge'),
        fc.constant('swaps in a symbol'),
      ),
    }),
    recipe,
  );
  function makeArgs(a) {
    switch (a.kind) {
      case 'array':
        return a.items.map((x) => (typeof x === 'string' ? x : make(x)));
      case 'sparse':
        return a.items;
      case 'huge': {
        const list = [...a.items];
        list.length = a.length;
        return list;
      }
      case 'getter': {
        const list = [...a.items];
        const at = Math.min(a.at, list.length - 1);
        const value = list[at];
        Object.defineProperty(list, at, {
          get() {
            switch (a.does) {
              case 'throws': return throwing('error');
              case 'pushes': list.push('more', 'and more'); break;
              case 'empties': list.length = 0; break;
              case 'grows huge': list.length = 2 ** 32 - 1; break;
              case 'swaps in a symbol': if (at + 1 < list.length) list[at + 1] = Symbol('late'); break;
            }
            return value;
          },
        });
        return list;
      }
      default:
        return make(a);
    }
  }

  // How the global JSON looks during the call.
  const json = fc.oneof(
    { weight: 4, arbitrary: fc.constant({ kind: 'real' }) },
    fc.record({
      kind: fc.constant('replaced'),
      with: fc.oneof(
        fc.constantFrom(undefined, null, 5, 'JSON', {}),
        fc.record({ stringify: recipe }),
        fc.constant('stringify throws'),
        fc.constant('getter throws'),
        fc.constant('proxy throws'),
        recipe.map((inner) => ({ returns: inner })),
      ),
    }),
  );

  // Runs call() with the global JSON as j says, and gives its outcome.
  function outcome(j, call) {
    thrown = [];
    const saved = Object.getOwnPropertyDescriptor(globalThis, 'JSON');
    try {
      if (j.kind === 'real') {
        JSON.stringify = function stringify(...a) {
          try {
            return realStringify.apply(this, a);
          } catch (e) {
            thrown.push(e);
            throw e;
          }
        };
      } else {
        const w = j.with;
        let replacement;
        if (w === 'stringify throws') replacement = { stringify: () => throwing('error') };
        else if (w === 'proxy throws') replacement = new Proxy({}, { get: () => throwing('error') });
        else if (w && typeof w === 'object' && 'stringify' in w) replacement = { stringify: make(w.stringify) };
        else if (w && typeof w === 'object' && 'returns' in w) replacement = { stringify: () => make(w.returns) };
        else replacement = w;
        if (w === 'getter throws')
          Object.defineProperty(globalThis, 'JSON', { configurable: true, get: () => throwing('error') });
        else Object.defineProperty(globalThis, 'JSON', { configurable: true, writable: true, value: replacement });
      }
      return { returned: call() };
    } catch (error) {
      return { error };
    } finally {
      Object.defineProperty(globalThis, 'JSON', saved);
      realJSON.stringify = realStringify;
    }
  }

  function check(result, { mayReturn, json: j }) {
    if (!('error' in result)) {
      if (!mayReturn) throw new Error('execvp returned instead of throwing');
      if (result.returned !== undefined) throw new Error('returned a value: ' + String(result.returned));
      return;
    }
    const e = result.error;
    if (thrown.includes(e)) return;
    // An Error that the test values threw must come back as that same object.
    if (thrown.some((t) => t instanceof Error))
      throw new Error('a thrown Error was replaced by ' + String(e && e.message));
    if (e instanceof Error && statuses.has(e.code) && typeof e.message === 'string') {
      // An exec that got as far as the kernel went through the regular file.
      if (/^execvp failed/.test(e.message) && !/ code (ENOTDIR|ENAMETOOLONG): /.test(e.message))
        throw new Error('execvp looked for a program elsewhere: ' + e.message);
      return;
    }
    // With no JSON object at all, the engine's own TypeError for reading
    // "stringify" of undefined or null is what JavaScript threw.
    if (j.kind === 'replaced' && (j.with === undefined || j.with === null) && e instanceof TypeError && e.code === undefined)
      return;
    throw new Error('unexpected outcome: ' + (e instanceof Error ? `${e.name}: ${e.message} (code ${e.code})` : String(e)));
  }

  const params = { numRuns: runs, seed, verbose: 1, endOnFailure: true };
  fc.assert(
    fc.property(file, args, json, (f, a, j) => {
      check(outcome(j, () => m.execvp(makeFile(f), makeArgs(a))), { mayReturn: false, json: j });
    }),
    params,
  );
  fc.assert(
    fc.property(
      fc.oneof(fc.integer(), fc.double(), fc.constantFrom(-1, 2 ** 31, 2 ** 32 + 1, 1 << 20, -0, NaN, Infinity), recipe),
      json,
      (fd, j) => {
        const value = typeof fd === 'number' ? fd : make(fd);
        check(outcome(j, () => m.doNotCloseOnExit(value)), { mayReturn: true, json: j });
      },
    ),
    params,
  );
  process.stdout.write(`finished ${runs} runs of each property\n`);
}

let haveFastCheck = true;
try {
  require.resolve('fast-check', { paths: [root] });
} catch {
  haveFastCheck = false;
}

test('arbitrary values never crash either function, and every outcome is an allowed one', {
  // A devDependency: missing only in a tree that was never installed.
  skip: !haveFastCheck && !process.env.CI && 'fast-check is not installed (run npm install)',
}, () => {
  const r = runNode(`(${properties})();`, { env: { NODE_PATH: '' } });
  assert.equal(r.signal, null, `node died by ${r.signal}\n${r.stdout}\n${r.stderr}`);
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);
  assert.match(r.stdout, /^finished \d+ runs of each property$/m);
});
