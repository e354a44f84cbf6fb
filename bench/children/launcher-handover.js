'use strict';
// A launcher that hands node over to PROGRAM: node launcher-handover.js PROGRAM ARG...
const handover = require('../..');

const [program, ...args] = process.argv.slice(2);
handover.execvp(program, [program, ...args]);
