// Loads the native module. A published package carries a stripped prebuild
// under prebuilds/; a clone uses what `npm run build` made under build/.
// Both paths are literal so that bundlers can follow them.
'use strict';

if (process.platform !== 'linux' || process.arch !== 'x64') {
  throw new Error(
    `handover runs on Linux x64 only; this is ${process.platform} ${process.arch}`,
  );
}

function load() {
  try {
    return require('./prebuilds/linux-x64/handover.node');
  } catch (error) {
    // Only a missing prebuild falls through; a prebuild that exists but does
    // not load is an error worth seeing.
    if (!error || error.code !== 'MODULE_NOT_FOUND') throw error;
  }
  return require('./build/Release/handover.node');
}

// The binding's two functions first, in its order, then the helpers written
// in JavaScript, each loaded at its first call: a launcher that only hands
// over does not pay for them.
const binding = load();
module.exports = {
  execvp: binding.execvp,
  doNotCloseOnExit: binding.doNotCloseOnExit,
  descriptorOf: function descriptorOf(value) {
    return require('./lib/descriptor-of.js')(value);
  },
  flushStdio: function flushStdio() {
    return require('./lib/flush-stdio.js')();
  },
};
