// Failures that only injected Node-API faults reach, each in a fresh node
// with the fault-injection build.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { withFaults, tempDir } = require('./helpers');

// Runs one call under a plan and gives what it returned or threw.
function callUnder(plan, call) {
  const r = withFaults(plan, `const m = require(process.env.HANDOVER_UNDER_TEST); report(outcome(() => ${call}));`);
  assert.equal(r.status, 0, `${plan}: ${r.stderr}`);
  return r.reports[0];
}

const threw = (message, code) => ({ threw: true, message, code, name: 'Error' });
const injected = { threw: true, message: 'injected exception', code: 'INJECTED', name: 'Error' };

test('the call frame: fetching arguments and making undefined', () => {
  const cases = [
    ['napi_get_cb_info:1=9', 'm.doNotCloseOnExit(1)', threw('Failed to initialize napi function call.', 'GenericFailure')],
    ['napi_get_cb_info:1=1', "m.execvp('ls', ['ls'])", threw('Failed to initialize napi function call.', 'InvalidArg')],
    ['napi_get_undefined:1=9', 'm.doNotCloseOnExit(1)', threw('Failed to create napi undefined value', 'GenericFailure')],
    ['napi_get_undefined:1=99', 'm.doNotCloseOnExit(1)', threw('Failed to create napi undefined value', 'Unknown')],
  ];
  for (const [plan, call, expected] of cases) assert.deepEqual(callUnder(plan, call), expected, plan);
});

test('the throw: empty reasons, PendingException records, pending exceptions', () => {
  const cases = [
    // napi_typeof failing before the int32 conversion: its status, no reason.
    ['napi_typeof:1=3', "m.doNotCloseOnExit('x')", threw('', 'StringExpected')],
    ['napi_typeof:1=9', 'm.doNotCloseOnExit(1)', threw('', 'GenericFailure')],
    // The conversion of a Number failing: its status, the type named.
    ['napi_get_value_double:1=6', 'm.doNotCloseOnExit(1)',
      threw('Failed to convert napi value Number to a signed 32-bit integer', 'NumberExpected')],
    // A PendingException record throws nothing of its own...
    ['napi_get_value_double:1=10', 'm.doNotCloseOnExit(1)', { returned: 'undefined' }],
    // ...so the exception that is pending reaches the caller.
    ['napi_get_value_double:1=10!', 'm.doNotCloseOnExit(1)', injected],
    // Any other record loses to a pending exception.
    ['napi_get_undefined:1=9!', 'm.doNotCloseOnExit(1)', injected],
    ['napi_get_element:1=9!', "m.execvp('ls', ['ls'])", injected],
  ];
  for (const [plan, call, expected] of cases) assert.deepEqual(callUnder(plan, call), expected, plan);
});

test('conversions: reads, the array walk, describing and holding values', () => {
  const circular = '(() => { const o = {}; o.o = o; return o; })()';
  const cases = [
    // The copy fails after the length query: the second message form.
    ['napi_get_value_string_utf8:2=9', "m.execvp('ls', [])", threw('Failed to convert napi `String` to a UTF-8 string', 'GenericFailure')],
    ['napi_get_value_string_utf8:4=1', "m.execvp('ls', ['ls'])", threw('Failed to convert napi `String` to a UTF-8 string', 'InvalidArg')],
    ['napi_is_array:1=9', "m.execvp('ls', [])", threw('Failed to check given napi value is array', 'GenericFailure')],
    ['napi_get_array_length:1=8', "m.execvp('ls', [])", threw('Failed to get Array length', 'ArrayExpected')],
    ['napi_get_element:3=9', "m.execvp('ls', ['a', 'b', 'c'])", threw('Failed to get element with index `2`', 'GenericFailure')],
    ['napi_get_element:1=30', "m.execvp('ls', ['a'])", threw('Failed to get element with index `0`', 'Unknown')],
    ['napi_get_global:1=9', 'm.execvp({})', threw('Get global object from Env failed', 'GenericFailure')],
    ['napi_get_named_property:1=9', 'm.execvp({})', threw('Failed to get a named property', 'GenericFailure')],
    ['napi_get_named_property:2=2', 'm.execvp({})', threw('Failed to get a named property', 'ObjectExpected')],
    ['napi_get_undefined:1=1', 'm.execvp({})', threw('Get raw this failed', 'GenericFailure')],
    ['napi_call_function:1=5', 'm.execvp({})', threw('', 'FunctionExpected')],
    ['napi_create_reference:1=9', `m.execvp(${circular})`, threw('Create Error reference failed', 'GenericFailure')],
    ['napi_typeof:1=9', 'm.execvp(1)', threw('', 'GenericFailure')],
    ['napi_coerce_to_string:1=9', 'm.execvp(1)', threw('', 'GenericFailure')],
    // A name lookup that fails without a pending exception: its status, no reason.
    ['napi_get_named_property:1=9', 'm.execvp(function f() {})', threw('', 'GenericFailure')],
  ];
  for (const [plan, call, expected] of cases) assert.deepEqual(callUnder(plan, call), expected, plan);
});

test('a system error keeps every property that could be attached', () => {
  // The module entry sets two properties, so errno, syscall and path are the
  // 3rd, 4th and 5th napi_set_named_property; code and message are the first
  // two strings made, syscall and path the 3rd and 4th.
  const file = 'handover-no-such-program';
  const all = { message: 'execvp failed with code ENOENT: No such file or directory', code: 'GenericFailure', errno: -2, syscall: 'execvp', path: file };
  const without = (...keys) => Object.fromEntries(Object.entries(all).filter(([k]) => !keys.includes(k)));
  const injectedException = { message: 'injected exception', code: 'INJECTED' };
  const exec = `m.execvp('${file}', ['x'])`;
  const cases = [
    ['', exec, all],
    ['napi_create_int32:1=9', exec, without('errno')],
    ['napi_set_named_property:3=9', exec, without('errno')],
    ['napi_create_string_utf8:3=9', exec, without('syscall')],
    ['napi_set_named_property:4=1', exec, without('syscall')],
    ['napi_create_string_utf8:4=9', exec, without('path')],
    ['napi_set_named_property:5=9', exec, without('path')],
    ['napi_set_named_property:3=9,napi_set_named_property:5=9', exec, without('errno', 'path')],
    // An exception pending after a failed attach wins, as any other does.
    ['napi_set_named_property:4=10!', exec, injectedException],
    ['napi_create_int32:1=9!', exec, injectedException],
    ['napi_set_named_property:3=9', 'm.doNotCloseOnExit(-1)',
      { message: 'fcntl failed with code EBADF: Bad file number', code: 'GenericFailure', syscall: 'fcntl' }],
  ];
  for (const [plan, call, expected] of cases) {
    const r = withFaults(plan, `const m = require(process.env.HANDOVER_UNDER_TEST);
      try { ${call}; report('returned'); } catch (e) { report({ message: e.message, ...e }); }`);
    assert.equal(r.status, 0, `${plan}: ${r.stderr}`);
    assert.deepEqual(r.reports, [expected], plan);
  }
});

test('a successful string conversion costs two Node-API calls', (t) => {
  const trace = path.join(tempDir('trace', t), 'trace');
  const r = withFaults(
    '',
    `const m = require(process.env.HANDOVER_UNDER_TEST);
     require('node:fs').appendFileSync(process.env.HANDOVER_TRACE, 'call\\n');
     report(outcome(() => m.execvp('handover-no-such-program', ['a', 'bc'])));`,
    { env: { HANDOVER_TRACE: trace } },
  );
  assert.equal(r.status, 0, r.stderr);
  const calls = fs.readFileSync(trace, 'utf8').split('\n');
  assert.deepEqual(calls.slice(calls.indexOf('call') + 1, calls.indexOf('napi_is_exception_pending')), [
    'napi_get_cb_info',
    'napi_get_value_string_utf8',
    'napi_get_value_string_utf8',
    'napi_is_array',
    'napi_get_array_length',
    'napi_get_element 0',
    'napi_get_value_string_utf8',
    'napi_get_value_string_utf8',
    'napi_get_element 1',
    'napi_get_value_string_utf8',
    'napi_get_value_string_utf8',
  ]);
});

test('exhausted memory is a fatal stop with a diagnostic', () => {
  // The first allocation of the call is the program name's buffer.
  const r = withFaults('malloc:1', `
    const m = require(process.env.HANDOVER_UNDER_TEST);
    report('loaded');
    m.execvp('handover-no-such-program', []);
    report('went on');`);
  assert.deepEqual(r.reports, ['loaded']);
  assert.equal(r.signal, 'SIGABRT');
  assert.match(r.stderr, /^handover: fatal: out of memory$/m);
});
