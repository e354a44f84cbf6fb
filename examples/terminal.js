// A terminal left in raw mode stays raw for the new program: the mode belongs
// to the terminal, not to the process. Put it back before handing over.
'use strict';
const { execvp } = require('handover');

if (process.stdin.isTTY) {
  process.stdin.setRawMode(true);
  // ... an interactive prompt would read keys here ...
  process.stdin.setRawMode(false); // give the next program its line editing back
}
execvp('sh', ['sh', '-c', '[ -t 0 ] && stty -a | grep -o -- "-\\?icanon" || echo "stdin is no terminal"']);
