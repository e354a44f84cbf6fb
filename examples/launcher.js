// A launcher: keep a descriptor for the new program, then become it; a
// failure leaves node as it was, with a Node-style system error.
'use strict';
const fs = require('node:fs');
const { execvp, doNotCloseOnExit } = require('handover');

const config = fs.openSync(__filename, 'r'); // node opens it close-on-exec,
doNotCloseOnExit(config); // so keep it for the new program

try {
  // Found through PATH, like a shell; never returns when it works.
  execvp('sh', ['sh', '-c', 'echo "sh: pid $$, descriptor $1 reads: $(head -n 1 /dev/fd/$1)"', 'sh', String(config)]);
} catch (error) {
  // Nothing happened: still node, as it was.
  console.error(error.message); // execvp failed with code ENOENT: No such file or directory
  console.error(error.errno, error.syscall, error.path); // -2 execvp sh
  process.exitCode = 1;
}
