// execvp from a worker thread replaces the whole process, every thread of it,
// where process.execve refuses to run in a worker. The new program gets the
// worker's own process.env, or, as here, exactly the env option.
'use strict';
const { Worker, isMainThread } = require('node:worker_threads');
const { execvp } = require('handover');

if (isMainThread) {
  console.log(`node: pid ${process.pid}, starting a worker`);
  new Worker(__filename);
  setInterval(() => {}, 1000); // the main thread stays busy: it does not matter
} else {
  const env = { PATH: process.env.PATH, STARTED_BY: 'the worker' };
  execvp('sh', ['sh', '-c', 'echo "sh:   pid $$ took over from $STARTED_BY, HOME=${HOME-unset}"'], { env });
}
