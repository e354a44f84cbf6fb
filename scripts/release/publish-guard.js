#!/usr/bin/env node
// `prepublishOnly` of the clone: refuses `npm publish` in the working tree,
// which would publish the clone's own build, for this machine's platform
// alone, with every script and devDependency. The release is the tarball
// that scripts/release/pack.js makes; npm runs no script of a tarball it publishes,
// and that tarball's package.json has none.
'use strict';
const { releaseTarball } = require('./pack.js');
const { version } = require('../../package.json');

console.error(`handover: not published from the working tree; run \`npm run pack\`, then \`npm publish ./${releaseTarball(version)}\``);
process.exit(1);
