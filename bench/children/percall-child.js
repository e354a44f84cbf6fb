'use strict';
// Per-call cost of a successful doNotCloseOnExit(fd), against its floor: the
// same two fcntl(2) calls in a C loop plus an empty Node-API function.
//   node percall-child.js ADDON CALLS ROUNDS    prints JSON of ns per call
const fs = require('node:fs');
const handover = require('../..');

const [addonPath, callsText, roundsText] = process.argv.slice(2);
const addon = require(addonPath);
const calls = Number(callsText);
const rounds = Number(roundsText);
const fd = fs.openSync('/dev/null', 'r');

// Each way as a loop of the same shape, timed as a whole.
const ways = {
  handover() {
    const { doNotCloseOnExit } = handover;
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; ++i) doNotCloseOnExit(fd);
    return Number(process.hrtime.bigint() - start) / calls;
  },
  empty() {
    const { empty } = addon;
    const start = process.hrtime.bigint();
    for (let i = 0; i < calls; ++i) empty(fd);
    return Number(process.hrtime.bigint() - start) / calls;
  },
  fcntl() {
    return addon.fcntlLoop(fd, calls) / calls;
  },
};

const names = Object.keys(ways);
for (const name of names) ways[name]();  // warm-up: compiled, caches filled
const samples = Object.fromEntries(names.map((n) => [n, []]));
for (let round = 0; round < rounds; ++round) {
  // Rotate the order so no way always runs first.
  for (let k = 0; k < names.length; ++k) {
    const name = names[(round + k) % names.length];
    samples[name].push(ways[name]());
  }
}
process.stdout.write(JSON.stringify(samples));
