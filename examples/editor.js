// Opening the user's editor, as git does. $EDITOR may hold arguments
// ('vi -R', 'code --wait'), and execvp splits nothing: a program named
// "vi -R" does not exist. So a shell splits it, and the file goes as "$1".
'use strict';
const { execvp } = require('handover');

const editor = process.env.EDITOR || 'vi';
execvp('sh', ['sh', '-c', `${editor} "$1"`, 'sh', __filename]);
