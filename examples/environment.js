// What the new program receives: the environment as changed through
// process.env, default signal dispositions (node ignores SIGPIPE, yet sh gets
// SIG_DFL), and blocking standard descriptors.
'use strict';
const { execvp } = require('handover');

process.env.GREETING = 'set by node just before the hand-over';

execvp('sh', [
  'sh',
  '-c',
  `echo "GREETING=$GREETING"
   echo "ignored signals (mask): $(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)"
   for fd in 0 1 2; do
     flags=$(sed -n 's/^flags:[[:space:]]*//p' /proc/$$/fdinfo/$fd)
     if [ $(( 0$flags & 04000 )) -ne 0 ]; then mode=non-blocking; else mode=blocking; fi
     echo "descriptor $fd: $mode"
   done`,
]);
