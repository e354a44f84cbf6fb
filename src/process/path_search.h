// The failures of execvp(3) that a look at the file system foresees.
#pragma once

namespace handover {

// Searches for file as the C library's execvp(3) does (a name with a '/' is
// taken as it is; otherwise each PATH entry in turn, an empty entry meaning
// the working directory, and the C library's default path when PATH is
// unset) and gives the errno that execvp(3) would fail with when no entry
// holds a regular file that this process may execute: ENOENT, EACCES,
// ENOTDIR, ENAMETOOLONG, ELOOP and the like. Gives 0 when one does, as then
// only trying can tell (E2BIG, ETXTBSY, ENOEXEC, a file removed meanwhile).
//
// Changes nothing, takes no lock and allocates nothing, so a failure found
// here leaves the process exactly as it was.
[[nodiscard]] int foreseen_exec_failure(const char* file) noexcept;

}  // namespace handover
