// A program that hands over where handover loads, and runs the program as a
// child everywhere else.
'use strict';
const { spawn } = require('node:child_process');

let handover = null;
try {
  handover = require('handover');
} catch (error) {
  // Not installed; not for this platform; installed without its binary; or
  // with a binary that does not load here (another platform's, say).
  const cannotLoad = ['MODULE_NOT_FOUND', 'ERR_HANDOVER_UNSUPPORTED_PLATFORM', 'ERR_HANDOVER_NOT_BUILT', 'ERR_DLOPEN_FAILED'];
  if (!cannotLoad.includes(error.code)) throw error;
}

function become(file, args) {
  if (handover) handover.execvp(file, args); // never returns
  const child = spawn(file, args.slice(1), { stdio: 'inherit', argv0: args[0] });
  child.on('exit', (code, signal) => (signal ? process.kill(process.pid, signal) : process.exit(code)));
}

become('sh', ['sh', '-c', 'echo "sh: pid $$"']);
