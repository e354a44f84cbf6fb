// The environment a new program gets: process.env of the calling thread as it
// stands, or the `env` option, as the NAME=value strings that the binding
// passes to execve(2). Loaded only with an options object, or where
// process.env holds a NUL, which is refused here.
'use strict';

const { checkObject, checkNoNul } = require('./errors.js');

// The NAME=value strings of execvp's options, as child_process.spawn makes
// them: every enumerable key, inherited ones included, whose value is not
// undefined, the value turned into a string as a template does; and, as
// spawn does, process.env's NODE_V8_COVERAGE where an env option has none of
// its own, so that a program handed over to stays under coverage. Where the
// environment is process.env: undefined where the binding passes it on as it
// is, which passesEnviron() tells (then the bytes are the same as with no
// options at all), else what processEnvironment() builds of it.
function environment(options, caller, passesEnviron, processEnvironment) {
  let env = process.env;
  if (options !== undefined) {
    checkObject(options, 'options', caller);
    if (options.env !== undefined && options.env !== null) {
      checkObject(options.env, 'options.env', caller);
      env = options.env;
    }
  }
  const own = env === process.env;
  if (own) {
    if (passesEnviron()) return undefined;
    const pairs = processEnvironment();
    if (pairs !== undefined) return pairs;
  }
  const keys = own ? Object.keys(env) : [];
  let coverage;
  if (!own) {
    for (const key in env) keys.push(key);
    const value = process.env.NODE_V8_COVERAGE;
    if (value && !Object.hasOwn(env, 'NODE_V8_COVERAGE')) coverage = `NODE_V8_COVERAGE=${value}`;
  }
  const pairs = [];
  for (const key of keys) {
    // An inherited NODE_V8_COVERAGE gives way to process.env's, as the own
    // property spawn sets shadows it.
    if (coverage !== undefined && key === 'NODE_V8_COVERAGE') continue;
    const value = env[key];
    if (value === undefined) continue;
    const pair = `${key}=${value}`;
    if (pair.includes('\u0000')) {
      checkNoNul(key, `options.env['${key}']`, caller);
      checkNoNul(`${value}`, `options.env['${key}']`, caller);
    }
    pairs.push(pair);
  }
  if (coverage !== undefined) pairs.push(coverage);
  return pairs;
}

module.exports = { environment };
