// The shortest use: become `ls -l`.
const { execvp } = require('handover');

execvp('ls', ['ls', '-l']); // found through PATH, like a shell; never returns
