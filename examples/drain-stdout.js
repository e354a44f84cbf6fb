// Output that node still queues for a pipe is lost when the process is
// replaced, so wait for flushStdio() first. Try it with a slow reader:
//   node examples/drain-stdout.js | { sleep 1; wc -c; }     # 1048591 bytes
// and with one that goes away, which makes it reject with EPIPE:
//   node examples/drain-stdout.js | head -c 10
'use strict';
const { execvp, flushStdio } = require('handover');

process.stdout.write('x'.repeat(1024 * 1024) + '\n'); // more than a pipe holds

// It waits as long as the reader takes, for ever for one that never reads;
// here the wait is bounded.
const timeUp = new Promise((resolve, reject) => {
  setTimeout(() => reject(new Error('stdout was not written out in 60 s')), 60_000).unref();
});
Promise.race([flushStdio(), timeUp]).then(
  () => execvp('sh', ['sh', '-c', 'echo "sh: took over"']),
  (error) => {
    console.error(`no hand-over: ${error.message}`); // EPIPE: the reader has gone
    process.exit(1); // what is still queued is dropped
  },
);
