// Hands a listening TCP socket over to a new program: a second node, which
// serves on it without binding a port itself, as a server upgrading in place
// would. The new program is told the descriptor's number in its argv.
'use strict';
const net = require('node:net');
const path = require('node:path');
const { execvp, doNotCloseOnExit, descriptorOf } = require('handover');

// What the new program runs: serve on the inherited socket, then ask itself
// for one reply, print it and stop.
const successor = `
  const net = require('node:net');
  const [fd, port] = process.argv.slice(1).map(Number);
  const server = net.createServer((c) => c.end('served by pid ' + process.pid));
  server.listen({ fd }, () => {
    net.connect(port, '127.0.0.1').on('data', (reply) => {
      console.log('new program: ' + reply + ', on the socket that pid ' + process.pid + ' opened');
      server.close();
    });
  });`;

const server = net.createServer();
server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  const fd = descriptorOf(server); // the listening socket, opened close-on-exec
  doNotCloseOnExit(fd);
  console.log(`node: pid ${process.pid} listens on 127.0.0.1:${port} (descriptor ${fd})`);
  // argv[0] is the runtime's own name: Bun, started as "node", would drop
  // the first argument after -e.
  execvp(process.execPath, [path.basename(process.execPath), '-e', successor, String(fd), String(port)]);
});
