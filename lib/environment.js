// The environment a new program gets: process.env of the calling thread as it
// stands, or the `env` option, as the NAME=value strings that the binding
// passes to execve(2). Loaded only where it is needed: with an `env` option,
// in a worker thread, and on Bun, whose process.env is not the C library's
// environment (it never writes changes back, so a variable deleted in
// JavaScript would come back).
'use strict';

const { checkObject, checkNoNul } = require('./errors.js');

// The NAME=value strings of execvp's options, as child_process.spawn makes
// them: every enumerable key, inherited ones included, whose value is not
// undefined, the value turned into a string as a template does.
function environment(options, caller) {
  let env = process.env;
  if (options !== undefined) {
    checkObject(options, 'options', caller);
    if (options.env !== undefined && options.env !== null) {
      checkObject(options.env, 'options.env', caller);
      env = options.env;
    }
  }
  // process.env has no inherited keys, and listing them once is cheaper
  // than a for-in walk over a worker's copy.
  const keys = env === process.env ? Object.keys(env) : [];
  if (env !== process.env) for (const key in env) keys.push(key);
  const pairs = [];
  for (const key of keys) {
    const value = env[key];
    if (value === undefined) continue;
    const pair = `${key}=${value}`;
    if (pair.includes('\u0000')) {
      checkNoNul(key, `options.env['${key}']`, caller);
      checkNoNul(`${value}`, `options.env['${key}']`, caller);
    }
    pairs.push(pair);
  }
  return pairs;
}

module.exports = { environment };
