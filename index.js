// handover: execvp(file, args) and doNotCloseOnExit(fd), from the native
// module that loader.js picks for this platform, with descriptorOf(value) and
// flushStdio().
'use strict';

// The binding's two functions first, in its order, then the helpers written
// in JavaScript, each loaded at its first call: a launcher that only hands
// over does not pay for them.
const binding = require('./loader.js').loadNative();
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
