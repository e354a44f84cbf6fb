// A program that hands over where handover loads, and runs the program as a
// child everywhere else.
'use strict';
const { spawn } = require('node:child_process');

let handover = null;
try {
  handover = require('handover');
} catch (error) {
  // Not installed, or not for this platform (ERR_HANDOVER_UNSUPPORTED_PLATFORM).
  if (error.code !== 'MODULE_NOT_FOUND' && error.code !== 'ERR_HANDOVER_UNSUPPORTED_PLATFORM') throw error;
}

function become(file, args) {
  if (handover) handover.execvp(file, args); // never returns
  const child = spawn(file, args.slice(1), { stdio: 'inherit', argv0: args[0] });
  child.on('exit', (code, signal) => (signal ? process.kill(process.pid, signal) : process.exit(code)));
}

become('sh', ['sh', '-c', 'echo "sh: pid $$"']);
