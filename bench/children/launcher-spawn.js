'use strict';
// The same launcher done with spawnSync: node stays resident until PROGRAM ends.
const { spawnSync } = require('node:child_process');

const [program, ...args] = process.argv.slice(2);
const r = spawnSync(program, args, { stdio: 'inherit' });
process.exitCode = r.status ?? 1;
