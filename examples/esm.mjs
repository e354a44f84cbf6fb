// handover from an ES module: named exports, or the default export, which is
// the same object that require('handover') gives.
import handover, { execvp } from 'handover';

console.log(`node: pid ${process.pid}, same function either way: ${handover.execvp === execvp}`);
execvp('sh', ['sh', '-c', 'echo "sh:   pid $$"']);
