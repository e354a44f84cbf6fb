// One call that hands over on every platform: where the native module runs,
// node becomes sh with the same pid; elsewhere (macOS, Windows, the BSDs, a
// Linux install without its binary) sh runs as a child, node passes it the
// signals it gets, and ends as sh does.
'use strict';
const { handOver, supported, unsupportedReason } = require('handover');

console.log(supported
  ? `node: pid ${process.pid}, handing over`
  : `node: pid ${process.pid}, running sh as a child (${unsupportedReason.code})`);
handOver('sh', ['sh', '-c', 'echo "sh: pid $$"']).catch((error) => {
  console.error(error.message); // sh was not found, or could not run
  process.exitCode = 1;
});
