// Running a program in place of the process, found as execvp(3) finds it.
#pragma once

#include "process/search/path_search.h"

namespace handover {

// An argument vector with room for running a script through the shell:
// slots[0] is free, slots + 1 is the program's argv (ending in a null
// pointer), and one more null slot follows it. The room is made before the
// exec, as nothing may be allocated while the process is prepared for it.
struct exec_arguments {
  char** slots;
  char* const* argv() const noexcept { return slots + 1; }
};

// Replaces the process image with the program of a walk of PATH, with args
// as its arguments and envp as its whole environment: first the candidate the
// walk stands at (where the search that foresaw failures stopped), then, as
// long as the walk goes on after the failure, the candidates after it. A
// candidate that execve(2) refuses with ENOEXEC (a script with no "#!" line)
// runs as `/bin/sh candidate argv[1]...`, as glibc's execvp(3) does, whichever
// C library this is; so does the first candidate at once, without an
// execve(2) of it, where `first_as_shell_script` says that the search found
// it such a script: an exec that fails late holds up thread creation across
// the process. Returns only on failure, with the errno that execvp(3)
// leaves; args is as it was then.
[[nodiscard]] int exec_program(path_walk& walk, exec_arguments args, char* const* envp,
                               bool first_as_shell_script) noexcept;

}  // namespace handover
