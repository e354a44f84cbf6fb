// Where execvp(3) looks for a program, and the failures of running it that a
// look at the file system foresees.
#pragma once

#include <limits.h>

#include <cstddef>

namespace handover {

// Room for a candidate's path: an entry shorter than PATH_MAX, a '/' and a
// name of at most NAME_MAX.
inline constexpr std::size_t candidate_room = PATH_MAX + NAME_MAX + 1;

// One try of a candidate file: 0 when it succeeded (or may succeed), or the
// errno it failed with.
using candidate_attempt = int (*)(const char* candidate, void* context) noexcept;

// Tries file as the C library's execvp(3) does: a name with a '/' is taken as
// it is; otherwise each entry of path (the value of PATH; null when PATH is
// not set, which means the C library's default path) in turn, an empty entry
// meaning the working directory. An entry of PATH_MAX bytes or more is
// passed over (glibc tries the working directory in its place, unless it is
// the last). The search goes on after the errors that execvp(3) goes on
// after (EACCES, ENOENT, ENOTDIR, and on glibc a few more) and stops at any
// other. Gives 0 when an attempt gives 0; otherwise the errno that
// execvp(3) leaves: EACCES when any entry gave it, else what the last entry
// tried gave (ENOENT when none was tried).
[[nodiscard]] int search_path(const char* file, const char* path, candidate_attempt attempt,
                              void* context) noexcept;

// The errno that running file under path with argv and envp would fail with,
// as far as the file system and the kernel's limits tell: the candidate
// missing or not executable (ENOENT, EACCES, ENOTDIR, ENAMETOOLONG, ELOOP),
// the arguments and environment too big (E2BIG, counting what a "#!" line
// adds), a script's "#!" interpreter or an ELF's loader missing or not
// executable, a chain of interpreters longer than the kernel follows
// (ELOOP), and for a file that no format of the kernel takes, what running
// it with /bin/sh gives. That last candidate's path goes into
// `shell_script` (candidate_room bytes; empty when there is none), to be run
// with /bin/sh at once. Gives 0 when a
// candidate may run, as then only trying can tell (ETXTBSY, a file removed
// meanwhile), and whenever a probe cannot tell (a refused system call, an
// error that execve(2) itself might not give).
//
// Changes nothing, takes no lock and allocates nothing, so a failure found
// here leaves the process exactly as it was. A call whose candidate reads as
// a script or an ELF costs one open and one read of its first page, and as
// many again for each interpreter of a chain.
[[nodiscard]] int foreseen_exec_failure(const char* file, const char* path, char* const* argv,
                                        char* const* envp, char* shell_script) noexcept;

}  // namespace handover
