#include "process/path_search.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "process/argument_space.h"
#include "process/execute_permission.h"
#include "process/program_head.h"

namespace handover {

namespace {

// What each C library's execvp(3) does where the two differ.
#ifdef __GLIBC__
constexpr const char default_path[] = "/bin:/usr/bin";
// Errors after which glibc tries the next entry: the file is missing or not
// ours to run (ESTALE, ENODEV and ETIMEDOUT come from odd file systems).
constexpr int errors_that_go_on[] = {EACCES, ENOENT, ESTALE, ENOTDIR, ENODEV, ETIMEDOUT};
#else
constexpr const char default_path[] = "/usr/local/bin:/bin:/usr/bin";
constexpr int errors_that_go_on[] = {EACCES, ENOENT, ENOTDIR};
#endif
static_assert(std::size(errors_that_go_on) >= 3 && errors_that_go_on[0] == EACCES,
              "EACCES, then at least ENOENT and ENOTDIR");

bool goes_on(int e) noexcept {
  return std::find(std::begin(errors_that_go_on), std::end(errors_that_go_on), e) !=
         std::end(errors_that_go_on);
}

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
  char* shell_script;
};

// exec_binprm hands the image on from a script to its interpreter at most
// five times: a script at the fifth interpreter fails with ELOOP once its own
// interpreter is found, whatever that is.
constexpr int most_hand_ons = 5;

int interpreter_failure(const char* candidate, const argument_space& space, char* shell_script) noexcept;

// A file that no format takes: the kernel refuses it with ENOEXEC, late, and
// execvp(3) runs /bin/sh with it, an exec of its own with its own failures.
int shell_failure(const char* candidate, const argument_space& space, char* shell_script) noexcept {
  argument_space shell = space.as_shell_script(script_shell, candidate);
  if (int e = shell.refusal(script_shell, false); e != 0) return e;
  if (int e = execute_permission(script_shell); e != 0) return e;
  if (int e = shell.refusal(script_shell, true); e != 0) return e;
  if (int e = interpreter_failure(script_shell, shell, nullptr); e != 0) return e;
  std::size_t length = std::strlen(candidate);
  if (length < candidate_room) std::memcpy(shell_script, candidate, length + 1);
  return 0;
}

// `shell_script` null: a file that no format takes is left to the exec.
int interpreter_failure(const char* candidate, const argument_space& space, char* shell_script) noexcept {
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
      return hand_ons == 0 && shell_script != nullptr ? shell_failure(candidate, space, shell_script) : 0;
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

int probe(const char* candidate, void* context) noexcept {
  const probe_context& probing = *static_cast<probe_context*>(context);
  const argument_space& space = probing.space;
  if (int e = space.refusal(candidate, false); e != 0) return e;
  if (int e = execute_permission(candidate); e != 0) return e;
  if (int e = space.refusal(candidate, true); e != 0) return e;
  return interpreter_failure(candidate, space, probing.shell_script);
}

}  // namespace

int search_path(const char* file, const char* path, candidate_attempt attempt,
                void* context) noexcept {
  if (*file == '\0') return ENOENT;
  if (std::strchr(file, '/') != nullptr) return attempt(file, context);

  std::size_t file_length = ::strnlen(file, NAME_MAX + 1);
  // No entry can hold such a name: every try would end in ENAMETOOLONG.
  if (file_length > NAME_MAX) return ENAMETOOLONG;
  if (path == nullptr) path = default_path;

  bool denied = false;
  int last = ENOENT;
  char candidate[candidate_room];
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
                          char* const* envp, char* shell_script) noexcept {
  *shell_script = '\0';
  probe_context context{argument_space(argv, envp), shell_script};
  return search_path(file, path, probe, &context);
}

}  // namespace handover
