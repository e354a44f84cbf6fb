// Output that node still queues for a pipe is lost when the process is
// replaced, so wait for flushStdio() first. Try it with a slow reader:
//   node examples/drain-stdout.js | { sleep 1; wc -c; }     # 1048591 bytes
'use strict';
const { execvp, flushStdio } = require('handover');

process.stdout.write('x'.repeat(1024 * 1024) + '\n'); // more than a pipe holds
flushStdio().then(() => execvp('sh', ['sh', '-c', 'echo "sh: took over"']));
