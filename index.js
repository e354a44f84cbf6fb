// handover: execvp(file, args) and doNotCloseOnExit(fd), from the native
// module that loader.js picks for this platform.
'use strict';

module.exports = require('./loader.js').loadNative();
