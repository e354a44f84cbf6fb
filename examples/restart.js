// An HTTP server on 127.0.0.1 that restarts on SIGHUP, as a new node running
// this file afresh, on the same listening socket and the same pid, without
// failing a request: `node examples/restart.js [port]`, then `kill -HUP <pid>`.
'use strict';
// First of all, before anything is loaded: from the hand-over until this
// line runs, SIGHUP has its default action and would end the process.
process.on('SIGHUP', () => restart());

const http = require('node:http');
const net = require('node:net');
const { execvp, doNotCloseOnExit, descriptorOf, flushStdio } = require('handover');

// A successor is started as `restart.js --successor GENERATION LISTEN [FD...]`:
// the listening socket and the connections accepted during the switch.
const [flag, ...given] = process.argv.slice(2);
const successor = flag === '--successor';
const [generation, listening, ...waiting] = successor ? given.map(Number) : [0];
const log = (line) => console.log(`generation ${generation}: ${line}`);

const app = http.createServer((req, res) => {
  // ?delay=MS answers late: a request that the switch has to wait for.
  const delay = Number(new URL(req.url, 'http://localhost').searchParams.get('delay')) || 0;
  setTimeout(() => {
    // During the switch every answer closes its connection; the client's
    // next request opens a new one, which waits for the successor.
    if (switching) res.setHeader('Connection', 'close');
    res.end(`generation ${generation}, pid ${process.pid}\n`);
  }, delay);
});

// Connections are accepted paused, so that one accepted during the switch
// has not been read from and can go to the successor whole.
const open = new Set(); // the connections that this generation serves
const kept = []; // those accepted during the switch, for the successor
let switching = false;
const gate = net.createServer({ pauseOnConnect: true }, (socket) => {
  if (switching) kept.push(socket);
  else serve(socket);
});

function serve(socket) {
  open.add(socket);
  socket.once('close', () => {
    open.delete(socket);
    if (switching && open.size === 0) handOver();
  });
  app.emit('connection', socket);
  socket.resume();
}

function restart() {
  if (switching) {
    // Already draining: one restart is under way, and this one is ignored.
    log('SIGHUP during the switch: ignored');
    return;
  }
  switching = true;
  log(`SIGHUP: draining ${open.size} connections`);
  // Idle keep-alive connections are not destroyed: a request may be on its
  // way on one. Its next answer closes it, or node's keepAliveTimeout does.
  if (open.size === 0) handOver();
}

async function handOver() {
  log(`handing over to generation ${generation + 1}`);
  // The log lines reach a pipe before the exec; a reader that has gone
  // away does not stop the restart.
  await flushStdio().catch(() => {});
  // Nothing runs from here to the exec: every connection accepted until now
  // goes with it, and those that come later wait in the socket's backlog.
  const fds = [descriptorOf(gate), ...kept.map((socket) => descriptorOf(socket))];
  for (const fd of fds) doNotCloseOnExit(fd);
  execvp(process.execPath, [process.execPath, ...process.execArgv, __filename, '--successor',
    String(generation + 1), ...fds.map(String)]);
}

const ready = () => {
  const { address, port } = gate.address();
  log(`pid ${process.pid} serving on ${address}:${port}${successor ? `, ${waiting.length} connections taken over` : ''}`);
};
if (successor) {
  gate.listen({ fd: listening }, ready);
  for (const fd of waiting) serve(new net.Socket({ fd, readable: true, writable: true, allowHalfOpen: true }));
} else {
  gate.listen(Number(process.argv[2]) || 0, '127.0.0.1', ready);
}
