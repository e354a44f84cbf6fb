// A failed hand-over throws, and the process carries on.
const { execvp } = require('handover');

try {
  execvp('no-such-program', ['no-such-program']);
} catch (error) {
  console.error(error.code, error.message); // GenericFailure execvp failed with code ENOENT: No such file or directory
}
console.log('still node, pid', process.pid);
