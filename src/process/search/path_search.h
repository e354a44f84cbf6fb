// Where execvp(3) looks for a program, and the failures of running it that a
// look at the file system foresees.
#pragma once

#include <limits.h>

#include <cerrno>
#include <cstddef>

namespace handover {

// One walk over the candidates that execvp(3) tries for a file, which can
// stop at a candidate and go on from it later: the search that foresees
// failures and the exec that follows it are the same walk, so a bare name
// found in the last entry of PATH is not tried again in every entry before.
//
// A name with a '/' is its only candidate; otherwise each entry of path (the
// value of PATH; null when PATH is not set, which means the C library's
// default path) in turn, an empty entry meaning the working directory. An
// entry of PATH_MAX bytes or more is passed over (glibc tries the working
// directory in its place, unless it is the last). The walk goes on after the
// errors that execvp(3) goes on after (EACCES, ENOENT, ENOTDIR, and on glibc
// a few more) and stops at any other.
class path_walk {
 public:
  // Keeps pointers to file and path, which must outlive it.
  path_walk(const char* file, const char* path) noexcept;
  path_walk(const path_walk&) = delete;
  path_walk& operator=(const path_walk&) = delete;

  // The candidate the walk stands at, null when it is over. It stays valid
  // until the next call of next().
  [[nodiscard]] const char* current() const noexcept { return current_; }
  // Goes on to the next candidate and gives it, or null when the walk is
  // over. A candidate that the kernel would refuse as too long counts as
  // failed with ENAMETOOLONG without being tried.
  const char* next() noexcept;
  // Tells the walk that the current candidate failed with errno e; false
  // when the walk stops there, which failed() then gives as its outcome.
  [[nodiscard]] bool failed(int e) noexcept;
  // The errno that execvp(3) leaves once the walk is over: the error it
  // stopped at; else EACCES when any candidate gave it, else what the last
  // candidate tried gave (ENOENT when none was tried).
  [[nodiscard]] int outcome() const noexcept;

 private:
  const char* file_;
  std::size_t file_length_ = 0;
  const char* entry_ = nullptr;  // the next entry of PATH, null after the last
  const char* current_ = nullptr;
  bool searching_ = false;  // PATH is walked: the name has no '/'
  bool direct_ = false;     // the name itself is still to be given
  int stopped_ = 0;         // the error the walk stopped at
  int last_ = ENOENT;
  bool denied_ = false;
  // An entry shorter than PATH_MAX, a '/' and a name of at most NAME_MAX.
  char candidate_[PATH_MAX + NAME_MAX + 1];
};

// Walks to the first candidate that may run and leaves the walk there, or
// gives the errno that running it under argv and envp would fail with, as
// far as the file system and the kernel's limits tell: the candidate missing
// or not executable (ENOENT, EACCES, ENOTDIR, ENAMETOOLONG, ELOOP), the
// arguments and environment too big (E2BIG, counting what a "#!" line adds),
// a script's "#!" interpreter or an ELF's loader missing or not executable, a
// chain of interpreters longer than the kernel follows (ELOOP), and for a
// file that no format of the kernel takes, what running it with /bin/sh
// gives. `as_shell_script` is set when the candidate the walk stops at is
// such a file, to be run with /bin/sh at once. Gives 0 when a candidate may
// run, as then
// only trying can tell (ETXTBSY, a file removed meanwhile), and whenever a
// probe cannot tell (a refused system call, an error that execve(2) itself
// might not give).
//
// Changes nothing, takes no lock and allocates nothing, so a failure found
// here leaves the process exactly as it was. A call whose candidate reads as
// a script or an ELF costs one open and one read of its first page, and as
// many again for each interpreter of a chain.
[[nodiscard]] int foreseen_exec_failure(path_walk& walk, char* const* argv, char* const* envp,
                                        bool& as_shell_script) noexcept;

}  // namespace handover
