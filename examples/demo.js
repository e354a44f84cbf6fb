// Hands this node process over to /bin/sh, and shows that the shell is the
// same process: the same pid, a descriptor kept open across the hand-over,
// and the argv[0] chosen here.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execvp, doNotCloseOnExit } = require('handover');

const file = path.join(os.tmpdir(), `handover-demo-${process.pid}.txt`);
fs.writeFileSync(file, 'written by node before the hand-over\n');
const fd = fs.openSync(file, 'r'); // node opens it close-on-exec
doNotCloseOnExit(fd); // ...so keep it for the new program

console.log(`node: pid ${process.pid}, descriptor ${fd} is ${file}`);
execvp('sh', [
  'demo-shell',
  '-c',
  'echo "sh:   pid $$, argv[0] $0"; echo "sh:   descriptor $1 reads: $(cat /dev/fd/$1)"; rm -f "$2"',
  'demo-shell',
  String(fd),
  file,
]);
