// The errors that the package's JavaScript throws for bad arguments, worded
// as Node's own are.
'use strict';

// A value as a message shows it.
const shown = (value) => (typeof value === 'string' ? `'${value.length > 25 ? `${value.slice(0, 25)}...` : value}'`
  : typeof value === 'bigint' ? `${value}n`
    : typeof value === 'function' ? 'a function'
      : value !== null && typeof value === 'object' ? 'an object' : String(value));

// How Node's own ERR_INVALID_ARG_TYPE shows the value it got.
function received(value) {
  if (value === null || value === undefined) return `Received ${value}`;
  if (typeof value === 'function') return `Received function ${value.name || '<anonymous>'}`;
  if (typeof value === 'object') {
    // The class it was made by, not a `constructor` of its own, which any
    // object can have.
    const prototype = Object.getPrototypeOf(value);
    const name = prototype !== null && Object.hasOwn(prototype, 'constructor') ? prototype.constructor?.name : undefined;
    return name ? `Received an instance of ${name}` : 'Received an object with no constructor';
  }
  return `Received type ${typeof value} (${typeof value === 'symbol' ? String(value) : shown(value)})`;
}

// error with its code, its stack starting at the caller's caller.
function withCode(error, code, caller) {
  error.code = code;
  if (typeof Error.captureStackTrace === 'function') Error.captureStackTrace(error, caller);
  return error;
}

// Node's validateObject: an object, but not null, an array or a function.
function checkObject(value, name, caller) {
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) return;
  const kind = name.includes('.') ? 'property' : 'argument';
  throw withCode(new TypeError(`The "${name}" ${kind} must be of type object. ${received(value)}`),
    'ERR_INVALID_ARG_TYPE', caller);
}

// Node's validateArgumentNullCheck, with the message that spawn gives.
function checkNoNul(text, name, caller) {
  if (!text.includes('\u0000')) return;
  const { inspect } = require('node:util');
  let shown = inspect(text);
  if (shown.length > 128) shown = `${shown.slice(0, 128)}...`;
  throw withCode(new TypeError(`The property '${name}' must be a string without null bytes. Received ${shown}`),
    'ERR_INVALID_ARG_VALUE', caller);
}

module.exports = { shown, received, withCode, checkObject, checkNoNul };
