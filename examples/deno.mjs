// handover under Deno, through createRequire (`import { execvp } from
// 'handover'` works as well). In a project that installed handover:
//   deno run --allow-ffi deno.mjs
// From a clone, reading the module needs permission too:
//   deno run --allow-ffi --allow-read examples/deno.mjs
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { execvp } = require('handover');

execvp('sh', ['sh', '-c', 'echo "sh: pid $$, the same as the deno before it"']);
