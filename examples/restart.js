// An HTTP server on 127.0.0.1 that restarts on SIGHUP, as a new node running
// this file afresh, on the same listening socket and the same pid, without
// failing a request: `node examples/restart.js [port]`, then `kill -HUP <pid>`.
// A request still in flight after RESTART_DEADLINE_MS (default 10000) is cut
// off, so that no client can hold the restart up.
'use strict';
// First of all, before anything is loaded: from the hand-over until this
// line runs, SIGHUP has its default action and would end the process.
process.on('SIGHUP', () => restart());

const http = require('node:http');
const net = require('node:net');
const { execvp, doNotCloseOnExit, descriptorOf, flushStdio } = require('handover');

// A successor is started as `restart.js --successor GENERATION LISTEN [FD...]`:
// the listening socket and the connections passed on with it.
const [flag, ...given] = process.argv.slice(2);
const successor = flag === '--successor';
const [generation, listening, ...waiting] = successor ? given.map(Number) : [0];
const deadline = Number(process.env.RESTART_DEADLINE_MS) || 10_000;
const log = (line) => console.log(`generation ${generation}: ${line}`);

// What the server knows of each connection it serves: the requests on it
// not answered yet, and how much of it had been read when the last answer
// went out. A connection at rest (no request, nothing read since) can go to
// the successor as it is.
const inFlight = Symbol('inFlight');
const readAtRest = Symbol('readAtRest');

const app = http.createServer((req, res) => {
  const { socket } = req;
  socket[inFlight] += 1;
  res.once('close', () => {
    socket[inFlight] -= 1;
    socket[readAtRest] = socket.bytesRead;
    if (switching) setImmediate(tryHandOver);
  });
  // The answer comes once the request's body has been read; ?delay=MS
  // makes it later still: a request that the switch has to wait for.
  const delay = Number(new URL(req.url, 'http://localhost').searchParams.get('delay')) || 0;
  req.resume().once('end', () => setTimeout(() => {
    // During the switch every answer closes its connection; the client's
    // next request opens a new one, which waits for the successor.
    if (switching) res.setHeader('Connection', 'close');
    res.end(`generation ${generation}, pid ${process.pid}\n`);
  }, delay));
});

// Connections are accepted paused, so that one accepted during the switch
// has not been read from and can go to the successor whole.
const open = new Set(); // the connections that this generation serves
let kept = []; // those accepted during the switch, for the successor
let switching = false;
let cutOff = null; // the timer of the deadline
let passing = false; // between the decision to hand over and the exec
const gate = net.createServer({ pauseOnConnect: true }, (socket) => {
  if (switching) kept.push(socket);
  else serve(socket);
});

function serve(socket) {
  socket[inFlight] = 0;
  socket[readAtRest] = 0;
  open.add(socket);
  socket.once('close', () => {
    open.delete(socket);
    if (switching) tryHandOver();
  });
  app.emit('connection', socket);
  socket.resume();
}

// At rest: no request on it, nothing read since its last answer, nothing
// left to write. (A client that pipelines a request behind an answer may
// have sent part of it already; browsers and node's agents do not.)
const atRest = (socket) => socket[inFlight] === 0 && socket.bytesRead === socket[readAtRest]
  && socket.writableLength === 0 && !socket.writableEnded;
const busy = () => [...open].filter((socket) => !socket.destroyed && !atRest(socket));

function restart() {
  if (switching) {
    // Already under way: one restart at a time, and this one is ignored.
    log('SIGHUP during the switch: ignored');
    return;
  }
  switching = true;
  log(`SIGHUP: draining ${busy().length} connections`);
  // Connections at rest, idle keep-alive ones and those that have sent
  // nothing yet, go to the successor: closing one could cut off a request on
  // its way. Only requests in flight are waited for, and not for ever.
  cutOff = setTimeout(() => {
    cutOff = null;
    log(`deadline of ${deadline} ms: cutting off ${busy().length} connections`);
    tryHandOver();
  }, deadline);
  tryHandOver();
}

async function tryHandOver() {
  if (passing || (cutOff && busy().length > 0)) return;
  passing = true;
  log(`handing over to generation ${generation + 1}`);
  // The log lines reach a pipe before the exec; a reader that has gone
  // away does not stop the restart.
  await flushStdio().catch(() => {});
  passing = false;
  // A request may have come in on a connection at rest meanwhile.
  if (cutOff && busy().length > 0) return;
  // Nothing runs from here to the exec: every connection accepted until now
  // goes with it, and those that come later wait in the socket's backlog.
  // Those still busy past the deadline are closed by the exec.
  const passed = [...open].filter((socket) => !socket.destroyed && atRest(socket));
  try {
    const fds = [gate, ...passed, ...kept].map((handle) => descriptorOf(handle));
    for (const fd of fds) doNotCloseOnExit(fd);
    execvp(process.execPath, [process.execPath, ...process.execArgv, __filename, '--successor',
      String(generation + 1), ...fds.map(String)]);
  } catch (error) {
    // The exec failed (say, the node binary was removed by an upgrade):
    // this generation goes on serving, the connections it held included.
    log(`restart failed, serving on: ${error.message}`);
    if (cutOff) clearTimeout(cutOff);
    cutOff = null;
    switching = false;
    const held = kept;
    kept = [];
    for (const socket of held) serve(socket);
  }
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
