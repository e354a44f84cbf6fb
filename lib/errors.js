// The Errors that the package's JavaScript throws, each with a code, and the
// checks of what handOver and the options of execvp and handOver take,
// refused as Node refuses them and worded as Node's own errors are. execvp's
// file and args are the native module's to check.
'use strict';

// error with its code and any other properties of its own (the platform of a
// load that failed); with a caller, its stack starts at the caller's caller,
// so that it shows where the package was called rather than its insides.
function coded(error, code, caller, properties) {
  error.code = code;
  if (properties !== undefined) Object.assign(error, properties);
  if (caller !== undefined && typeof Error.captureStackTrace === 'function') Error.captureStackTrace(error, caller);
  return error;
}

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

// Node's ERR_INVALID_ARG_TYPE: `expected` as "of type string" or "an
// instance of Array"; a dotted name is a property.
function invalidType(name, expected, value, caller) {
  const kind = name.includes('.') ? 'property' : 'argument';
  return coded(new TypeError(`The "${name}" ${kind} must be ${expected}. ${received(value)}`),
    'ERR_INVALID_ARG_TYPE', caller);
}

// Node's ERR_OUT_OF_RANGE, `range` as "an integer from 0 to 9".
function outOfRange(name, range, value, caller) {
  return coded(new RangeError(`The value of "${name}" is out of range. It must be ${range}. Received ${value}`),
    'ERR_OUT_OF_RANGE', caller);
}

// Node's validateObject: an object, but not null, an array or a function.
function checkObject(value, name, caller) {
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) return;
  throw invalidType(name, 'of type object', value, caller);
}

// Node's validateArgumentNullCheck, with the message that spawn gives.
function checkNoNul(text, name, caller) {
  if (!text.includes('\u0000')) return;
  const { inspect } = require('node:util');
  let shownText = inspect(text);
  if (shownText.length > 128) shownText = `${shownText.slice(0, 128)}...`;
  throw coded(new TypeError(`The property '${name}' must be a string without null bytes. Received ${shownText}`),
    'ERR_INVALID_ARG_VALUE', caller);
}

// An env pair's name and value, as the NAME=value string made of them held a
// NUL.
function checkPair(key, value, caller) {
  checkNoNul(key, `options.env['${key}']`, caller);
  checkNoNul(`${value}`, `options.env['${key}']`, caller);
}

// The options of execvp and handOver: an object, whose env, where it is
// neither undefined nor null, is one too. Gives that env, or undefined for
// process.env.
function checkOptions(options, caller) {
  if (options === undefined) return undefined;
  checkObject(options, 'options', caller);
  if (options.env === undefined || options.env === null) return undefined;
  checkObject(options.env, 'options.env', caller);
  return options.env;
}

// handOver's arguments as spawn takes them, all checked before anything is
// flushed or run, whichever way the program then runs. Gives the env option,
// or undefined for process.env.
function checkHandOver(file, args, options, caller) {
  if (typeof file !== 'string') throw invalidType('file', 'of type string', file, caller);
  if (!Array.isArray(args)) throw invalidType('args', 'an instance of Array', args, caller);
  args.forEach((arg, i) => {
    if (typeof arg !== 'string') throw invalidType(`args[${i}]`, 'of type string', arg, caller);
  });
  checkNoNul(file, 'options.file', caller);
  args.forEach((arg, i) => checkNoNul(arg, `options.args[${i}]`, caller));
  const env = checkOptions(options, caller);
  if (env === undefined) return undefined;
  // As spawn checks them: the strings only.
  for (const key of Object.keys(env)) {
    const value = env[key];
    if (value === undefined) continue;
    checkNoNul(key, `options.env['${key}']`, caller);
    if (typeof value === 'string') checkNoNul(value, `options.env['${key}']`, caller);
  }
  return env;
}

module.exports = { coded, shown, invalidType, outOfRange, checkPair, checkOptions, checkHandOver };
