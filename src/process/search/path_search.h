// Where execvp(3) looks for a program, and the failures of running it that a
// look at the file system foresees.
#pragma once

#include <limits.h>

#include <cerrno>
#include <cstddef>

namespace handover {

// The candidates that execvp(3) tries for a file, walked once: the search
// that foresees failures stops at one and the exec goes on from there, so a
// name found in the last entry of PATH is not tried again in each before it.
// An entry of PATH_MAX bytes or more is passed over, where glibc would try
// the working directory in its place.
class path_walk {
 public:
  // A name with a '/' is its only candidate; else each entry of path (null:
  // the C library's default), an empty one meaning the working directory.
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
  // when the walk stops there, at any error that the C library's execvp(3)
  // does not go on after (c_library.h).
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
// gives the errno that execve(2) under argv and envp certainly fails with,
// as the file system and the kernel's limits tell (docs/window.md lists what
// is foreseen); 0 where only trying can tell. Sets `as_shell_script` where
// the candidate is a file that no format of the kernel takes, to be run with
// /bin/sh at once. Changes nothing, takes no lock and allocates nothing.
[[nodiscard]] int foreseen_exec_failure(path_walk& walk, char* const* argv, char* const* envp,
                                        bool& as_shell_script) noexcept;

}  // namespace handover
