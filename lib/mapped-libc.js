// The C library of this process where the ELF header of its executable names
// no loader (a static runtime, or one started by naming its loader, `ld.so
// node`) or cannot be read: from what the process has mapped, else from the
// runtime's own report.
'use strict';

module.exports = function mappedLibc(fs) {
  let maps = '';
  try {
    maps = fs.readFileSync('/proc/self/maps', 'latin1');
  } catch {
    // No /proc: the report below.
  }
  // glibc's libc.so.6, or musl's libc (which is also its loader), also when
  // it was replaced on disk since it was mapped.
  if (/\/libc\.so\.6( \(deleted\))?$/m.test(maps)) return 'glibc';
  if (/\/(ld-musl-[^/\s]+|libc\.musl-[^/\s]+)\.so\.1( \(deleted\))?$/m.test(maps)) return 'musl';
  // A static runtime, or no /proc: the runtime's own report, which is slower
  // (it collects much more), names glibc's version only under glibc.
  const header = process.report && process.report.getReport().header;
  return header && header.glibcVersionRuntime ? 'glibc' : 'musl';
};
