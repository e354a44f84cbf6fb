// Where no binary loads: the Error that says why, and the stand-ins for the
// two native functions, which throw one like it at each call. Loaded only
// then, so that a load that succeeds compiles none of it.
'use strict';

const { coded } = require('./errors.js');

// The Error of a binary that is there but does not load: one built for
// another machine, one whose C library imports the process's libc lacks, or
// a runtime that refuses native code (Deno without --allow-ffi). What the
// runtime said is its cause.
function loadFailed(key, cause) {
  return coded(new Error(`handover could not load its binary for ${key}: ${cause && cause.message}`, { cause }),
    'ERR_HANDOVER_LOAD_FAILED', undefined, { platform: key });
}

// Why there is no binary: this platform has none (SUPPORTED lists those that
// have), or this install lacks it.
function notFound(key, SUPPORTED) {
  const supported = SUPPORTED.includes(key);
  const message = supported
    ? `handover has no binary for ${key}: the package lacks its prebuild and no build/Release/handover.node was built; ` +
      'install the package from the npm registry, which carries the prebuilds, or in a clone run `npm run build` ' +
      '(CMake, g++ 12 or later, make and binutils)'
    : `handover does not support ${key}; it runs on ${SUPPORTED.join(', ')}`;
  return coded(new Error(message), supported ? 'ERR_HANDOVER_NOT_BUILT' : 'ERR_HANDOVER_UNSUPPORTED_PLATFORM',
    undefined, { platform: key });
}

// Where no binary loads, execvp and doNotCloseOnExit throw, at each call, an
// Error like the one the load gave, with the stack of that call.
function refusing(reason) {
  const refusal = (caller) => coded(new Error(reason.message, 'cause' in reason ? { cause: reason.cause } : undefined),
    reason.code, caller, { platform: reason.platform });
  return {
    execvp: function execvp() { throw refusal(execvp); },
    doNotCloseOnExit: function doNotCloseOnExit() { throw refusal(doNotCloseOnExit); },
  };
}

module.exports = { loadFailed, notFound, refusing };
