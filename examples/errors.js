// A failed hand-over throws, and the process carries on. The Error has the
// errno, syscall and path of Node's own system errors.
const { execvp } = require('handover');

try {
  execvp('no-such-program', ['no-such-program']);
} catch (error) {
  console.error(error.code, error.message); // GenericFailure execvp failed with code ENOENT: No such file or directory
  console.error(error.errno, error.syscall, error.path); // -2 execvp no-such-program
}
console.log('still node, pid', process.pid);
