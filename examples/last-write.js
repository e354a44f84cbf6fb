// Waiting for queued output without flushStdio(): hand over from the callback
// of the last write that has data in it. It runs once everything written
// before it is in the pipe, under Node, Bun and Deno. (The callback of an
// empty write, write('', callback), comes too early under Bun.)
//   node examples/last-write.js | { sleep 1; wc -c; }       # 1048591 bytes
'use strict';
const { execvp } = require('handover');

process.stdout.write('x'.repeat(1024 * 1024)); // more than a pipe holds
process.stdout.write('\n', () => execvp('sh', ['sh', '-c', 'echo "sh: took over"']));
