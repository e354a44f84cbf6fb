// Output that node still queues for a pipe is lost when the process is
// replaced: so hand over from the callback of the last write, which runs once
// everything written before it is in the pipe. Try it with a slow reader:
//   node examples/drain-stdout.js | { sleep 1; wc -c; }     # 1048591 bytes
'use strict';
const { execvp } = require('handover');

process.stdout.write('x'.repeat(1024 * 1024) + '\n'); // more than a pipe holds
process.stdout.write('', () => execvp('sh', ['sh', '-c', 'echo "sh: took over"']));
