// What a worker writes to process.stdout goes through the main thread (under
// Node and Bun), which writes it after the worker has: its 'exit' can come
// while most of it is still on its way. The main thread waits for the end of
// the streams that pass it on, then hands over, and all of it is out first.
'use strict';
const { Worker } = require('node:worker_threads');
const { once } = require('node:events');
const { finished } = require('node:stream/promises');
const { handOver } = require('handover');

const worker = new Worker("process.stdout.write('w'.repeat(1024 * 1024) + '\\n')", { eval: true });
// Taken at once, before 'exit'. Deno's workers write their output themselves
// and pass nothing on: there, 'exit' is enough.
const passing = [worker.stdout, worker.stderr].filter((stream) => stream.readableFlowing);
Promise.all([once(worker, 'exit'), ...passing.map((stream) => finished(stream))])
  .then(() => handOver('sh', ['sh', '-c', 'echo "sh: took over"']));
