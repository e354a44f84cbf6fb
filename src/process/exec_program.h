// Running a program in place of the process, found as execvp(3) finds it.
#pragma once

namespace handover {

// An argument vector with room for running a script through the shell:
// slots[0] is free, slots + 1 is the program's argv (ending in a null
// pointer), and one more null slot follows it. The room is made before the
// exec, as nothing may be allocated while the process is prepared for it.
struct exec_arguments {
  char** slots;
  char* const* argv() const noexcept { return slots + 1; }
};

// Replaces the process image with file, found under path as search_path
// says, with args as its arguments and envp as its whole environment. A
// candidate that execve(2) refuses with ENOEXEC (a script with no "#!" line)
// runs as `/bin/sh candidate argv[1]...`, as glibc's execvp(3) does, whichever
// C library this is; so does the candidate `shell_script` (unless empty),
// which the search found to be such a script, at once, without an execve(2)
// of it: an exec that fails late holds up thread creation across the
// process. Returns only on failure, with the errno that execvp(3) leaves;
// args is as it was then.
[[nodiscard]] int exec_program(const char* file, const char* path, exec_arguments args,
                               char* const* envp, const char* shell_script) noexcept;

}  // namespace handover
