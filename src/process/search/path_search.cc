#include "process/search/path_search.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "process/search/argument_space.h"
#include "process/search/c_library.h"
#include "process/search/execute_permission.h"
#include "process/search/program_head.h"

namespace handover {

namespace {

// exec_binprm hands the image on from a script to its interpreter at most
// five times: a script at the fifth interpreter fails with ELOOP once its own
// interpreter is found, whatever that is.
constexpr int most_hand_ons = 5;

int interpreter_failure(const char* candidate, const argument_space& space, bool* as_shell_script) noexcept;

// A file that no format takes: the kernel refuses it with ENOEXEC, late, and
// execvp(3) runs /bin/sh with it, an exec of its own with its own failures.
int shell_failure(const char* candidate, const argument_space& space, bool& as_shell_script) noexcept {
  argument_space shell = space.as_shell_script(script_shell, candidate);
  if (int e = shell.refusal(script_shell, false); e != 0) return e;
  if (int e = execute_permission(script_shell); e != 0) return e;
  if (int e = shell.refusal(script_shell, true); e != 0) return e;
  if (int e = interpreter_failure(script_shell, shell, nullptr); e != 0) return e;
  as_shell_script = true;
  return 0;
}

// `as_shell_script` null: a file that no format takes is left to the exec.
int interpreter_failure(const char* candidate, const argument_space& space, bool* as_shell_script) noexcept {
  program_head heads[2];
  const char* file = candidate;
  // The bytes that the "#!" lines so far add to the strings.
  std::size_t added = 0;
  for (int hand_ons = 0;; ++hand_ons) {
    // The other head's name may be the file to read; this head takes the
    // next one.
    program_head& head = heads[hand_ons % 2];
    next_file next = read_next_file(file, head);
    // Only the file itself runs with /bin/sh: an interpreter that no format
    // takes fails the whole exec with ENOEXEC, which then runs the file so.
    if (next.kind == next_kind::shell)
      return hand_ons == 0 && as_shell_script != nullptr ? shell_failure(candidate, space, *as_shell_script) : 0;
    if (next.kind == next_kind::none) return 0;
    // load_script copies the interpreter's name and argument before it
    // opens the interpreter.
    if (next.kind == next_kind::interpreter) {
      added += std::strlen(next.name) + 1 + (next.argument_length != 0 ? next.argument_length + 1 : 0);
      if (int e = space.script_refusal(candidate, added); e != 0) return e;
    }
    if (int e = execute_permission(next.name); e != 0) return e;
    if (next.kind == next_kind::loader) return 0;
    if (hand_ons == most_hand_ons) return ELOOP;
    file = next.name;
  }
}

// The first failure that execve(2) of a candidate certainly gives, in the
// kernel's order: E2BIG before Linux 6.8, the candidate itself, E2BIG since
// 6.8, then a script's interpreter or an ELF's loader, down a chain of
// interpreters. What only trying tells gives 0.
int probe(const char* candidate, const argument_space& space, bool& as_shell_script) noexcept {
  as_shell_script = false;
  if (int e = space.refusal(candidate, false); e != 0) return e;
  if (int e = execute_permission(candidate); e != 0) return e;
  if (int e = space.refusal(candidate, true); e != 0) return e;
  return interpreter_failure(candidate, space, &as_shell_script);
}

}  // namespace

path_walk::path_walk(const char* file, const char* path) noexcept : file_(file) {
  if (*file == '\0') {
    stopped_ = ENOENT;
  } else if (std::strchr(file, '/') != nullptr) {
    direct_ = true;
  } else if ((file_length_ = ::strnlen(file, NAME_MAX + 1)) > NAME_MAX) {
    // No entry can hold such a name: every try would end in ENAMETOOLONG.
    stopped_ = ENAMETOOLONG;
  } else {
    searching_ = true;
    entry_ = path != nullptr ? path : default_path();
  }
}

const char* path_walk::next() noexcept {
  current_ = nullptr;
  if (direct_) {
    direct_ = false;
    return current_ = file_;
  }
  while (entry_ != nullptr) {
    const char* entry = entry_;
    const char* end = std::strchr(entry, ':');
    if (end == nullptr) {
      end = entry + std::strlen(entry);
      entry_ = nullptr;
    } else {
      entry_ = end + 1;
    }
    std::size_t entry_length = static_cast<std::size_t>(end - entry);

    // Both C libraries pass over an entry that no path can hold. (glibc's
    // loop then starts the next entry at the ':' that ends this one, and so
    // tries the working directory in its place: a program there would run
    // although PATH never named the directory. It is passed over here.)
    if (entry_length >= PATH_MAX) continue;
    // The entry, a '/' unless the entry is empty (the working directory),
    // and the name; a path the kernel refuses as too long is refused here
    // without being tried.
    if (entry_length + (entry_length != 0) + file_length_ >= PATH_MAX) {
      if (!failed(ENAMETOOLONG)) break;
      continue;
    }
    char* at = std::copy(entry, end, candidate_);
    if (entry_length != 0) *at++ = '/';
    std::memcpy(at, file_, file_length_ + 1);
    return current_ = candidate_;
  }
  return nullptr;
}

bool path_walk::failed(int e) noexcept {
  if (!searching_ || !goes_on(e)) {
    stopped_ = e;
    entry_ = nullptr;
    return false;
  }
  if (e == EACCES) denied_ = true;
  last_ = e;
  return true;
}

int path_walk::outcome() const noexcept {
  // As execvp(3) leaves errno: the error that ended the search; else EACCES
  // if any entry gave it, otherwise what the last entry tried gave.
  if (stopped_ != 0) return stopped_;
  return denied_ ? EACCES : last_;
}

int foreseen_exec_failure(path_walk& walk, char* const* argv, char* const* envp,
                          bool& as_shell_script) noexcept {
  const argument_space space(argv, envp);
  as_shell_script = false;
  for (const char* candidate = walk.next(); candidate != nullptr; candidate = walk.next()) {
    int e = probe(candidate, space, as_shell_script);
    if (e == 0) return 0;
    if (!walk.failed(e)) break;
  }
  return walk.outcome();
}

}  // namespace handover
