// Hands a listening TCP socket over to a new program: a second node (Bun,
// when Bun runs this), which serves on it without binding a port itself, as
// a server upgrading in place would. The new program is told the
// descriptor's number in its argv.
'use strict';
const net = require('node:net');
const path = require('node:path');
const { execvp, doNotCloseOnExit, descriptorOf, flushStdio } = require('handover');

// What the new program runs: say what node set up (node itself writes
// nothing after the flush, so nothing is left queued at the hand-over),
// serve on the inherited socket, then ask itself for one reply, print it and
// stop.
const successor = `
  const net = require('node:net');
  const [fd, port, pid] = process.argv.slice(1).map(Number);
  console.log('node: pid ' + pid + ' listens on 127.0.0.1:' + port + ' (descriptor ' + fd + ')');
  const server = net.createServer((c) => c.end('served by pid ' + process.pid));
  server.listen({ fd }, () => {
    net.connect(port, '127.0.0.1').on('data', (reply) => {
      console.log('new program: ' + reply + ', on the socket that pid ' + process.pid + ' opened');
      server.close();
    });
  });`;

// From listen() on, node accepts the connections that arrive, and those it
// has accepted are closed at the hand-over. So the output is flushed before
// the server listens, and the hand-over comes in the 'listening' callback,
// with nothing awaited in between: connections that arrive until then wait
// in the socket's backlog for the new program.
const server = net.createServer();
flushStdio().then(() => server.listen(0, '127.0.0.1', () => {
  const fd = descriptorOf(server); // the listening socket, opened close-on-exec
  doNotCloseOnExit(fd);
  // argv[0] is the runtime's own name: Bun started as "node" takes its
  // arguments differently, and would not find the descriptor's number.
  execvp(process.execPath, [path.basename(process.execPath), '-e', successor,
    String(fd), String(server.address().port), String(process.pid)]);
}));
