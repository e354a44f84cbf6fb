// The signals that a terminal or a supervisor sends to node while a program
// runs as its child in its place, passed on to the child unless they reached
// it already, so that the pair acts as the one process it stands for.
'use strict';

const { readStat, groupsFromStat, hasTerminal } = require('./process-state.js');

// The signals that node passes on to the child while it runs, where the
// platform has them. A terminal sends the `terminal` ones (Ctrl-C, Ctrl-\,
// a resize, a hang-up; Ctrl-Break on Windows) to its whole foreground process
// group, which the child shares with node, so that it may already have them.
const FORWARDED = Object.freeze([
  { name: 'SIGINT', terminal: true },
  { name: 'SIGQUIT', terminal: true },
  { name: 'SIGHUP', terminal: true },
  { name: 'SIGWINCH', terminal: true },
  { name: 'SIGBREAK', terminal: true },
  { name: 'SIGTERM', terminal: false },
  { name: 'SIGUSR1', terminal: false },
  { name: 'SIGUSR2', terminal: false },
]);

// Whether a signal of the terminal's that node got reached the child too:
// both are in the foreground process group of node's terminal. Windows sends
// its console events to every process attached to the console. A hang-up
// takes the terminal from the whole session before node hears of it, and then
// the kernel tells the session's leader alone, which an interactive shell is:
// it passes it on to each of its jobs' groups. So for one (`hangUp`) that
// finds node's terminal gone, where node stood when the child started
// (`before`) counts: it reached both unless node leads the session itself.
function terminalSentToBoth({ platform, own, child, terminal, before = null, hangUp = false }) {
  if (platform === 'win32') return true;
  const self = groupsFromStat(own);
  const then = groupsFromStat(before);
  if (hangUp && then !== null && then.tpgid !== -1 && (self === null || self.tpgid === -1)) {
    const theirs = groupsFromStat(child);
    return !then.leader && (theirs === null || theirs.pgrp === then.pgrp);
  }
  if (self === null) return terminal();
  if (self.pgrp !== self.tpgid) return false; // no terminal, or not in its foreground
  const theirs = groupsFromStat(child);
  return theirs === null || theirs.pgrp === self.pgrp; // a child that left the group did not get it
}

// Whether a terminal's signal that node got has reached the child too, from
// where both stand now.
function reachedChild(name, child, before, hadTerminal) {
  const hangUp = name === 'SIGHUP';
  return terminalSentToBoth({
    platform: process.platform, own: readStat('self'), child: readStat(child.pid), before, hangUp,
    terminal: () => hasTerminal() || (hangUp && hadTerminal),
  });
}

// Listens for every forwarded signal, from before the child is started, so
// that none ends node before the child does; the listeners run from the event
// loop, so not before start(child), which follows the spawn in the same turn.
// `before` is node's stat when the child starts, `hadTerminal` whether it had
// a terminal then. Gives start(child), own(name, listener), whether a
// listener is one of these, and stop().
function forwardSignals(before, hadTerminal) {
  const { signals } = require('node:os').constants;
  let child = null;
  // The kernel keeps one of each signal pending: one that node got twice in
  // a turn (sent to its pid and to its group by `timeout`, say) goes on once.
  const passed = new Set();
  const pass = ({ name, terminal }) => {
    if (child === null) return; // spawn failed: the rejection follows
    if (passed.has(name)) return;
    if (passed.size === 0) setImmediate(() => passed.clear());
    passed.add(name);
    if (terminal && reachedChild(name, child, before, hadTerminal)) return;
    // Not child.kill(): Deno's then reports the signal sent as the child's
    // end, whatever the child did with it.
    try {
      process.kill(child.pid, name);
    } catch {
      // It has just ended; its exit is on its way.
    }
  };
  const listeners = [];
  const own = (name, listener) => {
    try {
      process.on(name, listener);
      listeners.push([name, listener]);
    } catch {
      // A runtime that lets no program listen for it (Deno on Windows takes
      // only SIGINT and SIGBREAK).
    }
  };
  for (const signal of FORWARDED) {
    if (signal.name in signals) own(signal.name, () => pass(signal));
  }
  return {
    start(spawned) {
      child = spawned;
    },
    own,
    ours: (name, listener) => listeners.some(([n, l]) => n === name && l === listener),
    names: () => [...new Set(listeners.map(([name]) => name))],
    stop() {
      for (const [name, listener] of listeners) process.removeListener(name, listener);
    },
  };
}

module.exports = { FORWARDED, terminalSentToBoth, forwardSignals };
