#include "process/path_search.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "process/argument_space.h"
#include "process/c_library.h"
#include "process/execute_permission.h"
#include "process/program_head.h"

namespace handover {

namespace {

// The files that execve(2) of a candidate opens, in the kernel's order,
// and the first failure they certainly give:
//  - before Linux 6.8, arguments and environment too big (E2BIG);
//  - the candidate itself: missing, not executable (ENOENT, EACCES, ...);
//  - since Linux 6.8, E2BIG, counted after the file is opened;
//  - for a script, its "#!" interpreter, for an ELF, its loader (the same
//    checks); an interpreter that is a script has its own interpreter, and so
//    on, until the kernel has handed over too often (ELOOP).
// What needs trying (ETXTBSY, ENOEXEC, which execvp(3) answers with
// /bin/sh, a file that changes meanwhile) gives 0.
struct probe_context {
  argument_space space;
};

// exec_binprm hands the image on from a script to its interpreter at most
// five times: a script at the fifth interpreter fails with ELOOP once its own
// interpreter is found, whatever that is.
constexpr int most_hand_ons = 5;

int interpreter_failure(const char* candidate) noexcept {
  program_head heads[2];
  const char* file = candidate;
  for (int hand_ons = 0;; ++hand_ons) {
    // The other head's name may be the file to read; this head takes the
    // next one.
    program_head& head = heads[hand_ons % 2];
    next_file next = read_next_file(file, head);
    if (next.kind == next_kind::none) return 0;
    if (int e = execute_permission(next.name); e != 0) return e;
    if (next.kind == next_kind::loader) return 0;
    if (hand_ons == most_hand_ons) return ELOOP;
    file = next.name;
  }
}

int probe(const char* candidate, void* context) noexcept {
  const argument_space& space = static_cast<probe_context*>(context)->space;
  if (int e = space.refusal(candidate, false); e != 0) return e;
  if (int e = execute_permission(candidate); e != 0) return e;
  if (int e = space.refusal(candidate, true); e != 0) return e;
  return interpreter_failure(candidate);
}

}  // namespace

int search_path(const char* file, const char* path, candidate_attempt attempt,
                void* context) noexcept {
  if (*file == '\0') return ENOENT;
  if (std::strchr(file, '/') != nullptr) return attempt(file, context);

  std::size_t file_length = ::strnlen(file, NAME_MAX + 1);
  // No entry can hold such a name: every try would end in ENAMETOOLONG.
  if (file_length > NAME_MAX) return ENAMETOOLONG;
  if (path == nullptr) path = default_path();

  bool denied = false;
  int last = ENOENT;
  // An entry shorter than PATH_MAX, a '/' and a name of at most NAME_MAX.
  char candidate[PATH_MAX + NAME_MAX + 1];
  for (const char* entry = path;; ++entry) {
    const char* end = std::strchr(entry, ':');
    if (end == nullptr) end = entry + std::strlen(entry);
    std::size_t entry_length = static_cast<std::size_t>(end - entry);

    // Both C libraries pass over an entry that no path can hold. (glibc's
    // loop then starts the next entry at the ':' that ends this one, and so
    // tries the working directory in its place: a program there would run
    // although PATH never named the directory. It is passed over here.)
    if (entry_length < PATH_MAX) {
      // The entry, a '/' unless the entry is empty (the working directory),
      // and the name; a path the kernel refuses as too long is refused here
      // without being tried.
      std::size_t length = entry_length + (entry_length != 0) + file_length;
      int e = ENAMETOOLONG;
      if (length < PATH_MAX) {
        char* at = std::copy(entry, entry + entry_length, candidate);
        if (entry_length != 0) *at++ = '/';
        std::memcpy(at, file, file_length + 1);
        e = attempt(candidate, context);
      }
      if (e == 0) return 0;
      if (!goes_on(e)) return e;
      if (e == EACCES) denied = true;
      last = e;
    }

    if (*end == '\0') break;
    entry = end;
  }
  // As execvp(3) leaves errno: EACCES if any entry gave it, otherwise what
  // the last entry tried gave.
  return denied ? EACCES : last;
}

int foreseen_exec_failure(const char* file, const char* path, char* const* argv,
                          char* const* envp) noexcept {
  probe_context context{argument_space(argv, envp)};
  return search_path(file, path, probe, &context);
}

}  // namespace handover
