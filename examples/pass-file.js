// Hands an open file over to the new program, which reads it by number.
'use strict';
const fs = require('node:fs');
const { execvp, doNotCloseOnExit } = require('handover');

const fd = fs.openSync(__filename, 'r'); // opened close-on-exec, as node opens everything
doNotCloseOnExit(fd);
execvp('sh', ['sh', '-c', 'echo "descriptor $1 starts with: $(head -n 1 /dev/fd/$1)"', 'sh', String(fd)]);
