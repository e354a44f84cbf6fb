// Runs the first editor that is installed: a program that is not there fails
// with ENOENT, and the next one is tried. Any other failure, such as EACCES
// for a file that is not executable, is a fault worth reporting as it is.
'use strict';
const { errno } = require('node:os').constants;
const { execvp } = require('handover');

const editors = [process.env.HANDOVER_EDITOR, 'handover-no-such-editor', 'cat'].filter(Boolean);
for (const editor of editors) {
  try {
    execvp(editor, [editor, __filename]);
  } catch (error) {
    if (error.errno !== -errno.ENOENT) throw error; // util.getSystemErrorName(error.errno) names it
    console.error(`${error.syscall} ${error.path}: not found, trying the next one`);
  }
}
console.error('no editor found');
process.exitCode = 1;
