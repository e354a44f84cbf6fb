// The binary where it is not at its prebuild path beside index.js: in a
// bundle, which moved it, the require() that the bundler rewrote finds it;
// in a clone, it is the clone's own build. Every path is spelled out, so
// that bundlers can follow them. Loaded only then.
'use strict';

// What a failed load of a binary means: undefined when the file is not
// there; a file that is there but does not load is an error worth seeing, and
// is thrown. Each require sits in a try block of its own, which also tells
// bundlers that it may be missing; `bun build` puts, for a file that was
// missing when it bundled, a stub that throws "Cannot require module" with
// no code.
function absent(error) {
  const missing = error && (error.code === 'MODULE_NOT_FOUND' || /^Cannot require module /.test(error.message));
  if (missing && /handover\.[a-z.]*node/.test(error.message)) return undefined;
  throw error;
}

function prebuild(key) {
  try {
    switch (key) {
      case 'linux-x64': return require('../prebuilds/linux-x64/handover.node');
      case 'linux-arm64': return require('../prebuilds/linux-arm64/handover.node');
      default: return undefined;
    }
  } catch (error) {
    return absent(error);
  }
}

function ownBuild(direct) {
  try {
    return direct('build/Release/handover.node') ?? require('../build/Release/handover.node');
  } catch (error) {
    return absent(error);
  }
}

// The binary for `key`, or undefined; `direct` loads one by its path in the
// package.
module.exports = function otherBinaries(key, direct) {
  return prebuild(key) || ownBuild(direct);
};
