'use strict';
// A successful doNotCloseOnExit(fd) in a loop, against its floor: the same
// two fcntl(2) calls in a C loop plus an empty Node-API call.
const { root, child, summary, runOrDie } = require('../common.js');

function measure({ node, tools, quick }) {
  const [calls, rounds] = quick ? [20000, 5] : [200000, 21];
  const s = JSON.parse(runOrDie(node, [child('percall-child.js'), tools.addon, String(calls), String(rounds)], { cwd: root }));
  // The floor of each round is that round's fcntl pair plus its empty call.
  const floor = summary(s.fcntl.map((f, i) => f + s.empty[i]));
  const handover = summary(s.handover);
  return {
    calls, rounds, handover, empty: summary(s.empty), fcntl: summary(s.fcntl), floor,
    goals: [{ key: 'perCall', value: handover.median / floor.median, limit: 1.3 }],
  };
}

module.exports = { name: 'per-call', title: 'Per-call cost of doNotCloseOnExit', measure };
