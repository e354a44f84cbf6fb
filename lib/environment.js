// The environment a new program gets: process.env of the calling thread as it
// stands, or the `env` option, as the NAME=value strings that the binding
// passes to execve(2). Loaded only with an options object, or where
// process.env holds a NUL, which is refused here.
'use strict';

const { checkOptions, checkPair } = require('./errors.js');

// The NAME=value strings for execvp's options, as child_process.spawn makes
// them: every enumerable key, inherited ones included, and process.env's
// NODE_V8_COVERAGE where env has none of its own, so that the new program
// stays under coverage. For process.env itself: undefined where the binding
// passes the C environment on (the same bytes as with no options), else
// what processEnvironment() builds. `environ` comes from index.js.
function environment(options, caller, { passesEnviron, processEnvironment, pairsOf }) {
  const refuse = (key, value) => checkPair(key, value, caller);
  const env = checkOptions(options, caller) ?? process.env;
  if (env === process.env) return passesEnviron() ? undefined : processEnvironment(refuse);
  const keys = [];
  for (const key in env) keys.push(key);
  const value = process.env.NODE_V8_COVERAGE;
  if (!value || Object.hasOwn(env, 'NODE_V8_COVERAGE')) return pairsOf(env, keys, refuse);
  // An inherited NODE_V8_COVERAGE gives way to process.env's, as the own
  // property spawn sets shadows it.
  const pairs = pairsOf(env, keys.filter((key) => key !== 'NODE_V8_COVERAGE'), refuse);
  pairs.push(`NODE_V8_COVERAGE=${value}`);
  return pairs;
}

module.exports = { environment };
