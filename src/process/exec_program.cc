#include "process/exec_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process/path_search.h"
#include "process/program_head.h"

namespace handover {

namespace {

constexpr const char* shell = script_shell;

struct exec_request {
  exec_arguments args;
  char* const* envp;
  const char* shell_script;
};

// The file as a shell script: /bin/sh, the file, then the arguments after
// argv[0], laid over the vector's room in front and argv[0]'s slot (or, for
// an empty argv, its null and the spare null after it).
int exec_as_script(const char* candidate, const exec_request& request) noexcept {
  char** slots = request.args.slots;
  char* first = slots[1];
  slots[0] = const_cast<char*>(shell);
  slots[1] = const_cast<char*>(candidate);
  ::execve(shell, slots, request.envp);
  int e = errno;
  slots[1] = first;
  slots[0] = nullptr;
  return e;
}

int try_exec(const char* candidate, void* context) noexcept {
  const exec_request& request = *static_cast<const exec_request*>(context);
  // Foreseen to give ENOEXEC, late: straight to the shell.
  if (*request.shell_script != '\0' && std::strncmp(candidate, request.shell_script, candidate_room) == 0)
    return exec_as_script(candidate, request);
  ::execve(candidate, request.args.argv(), request.envp);
  int e = errno;
  return e == ENOEXEC ? exec_as_script(candidate, request) : e;
}

}  // namespace

int exec_program(const char* file, const char* path, exec_arguments args, char* const* envp,
                 const char* shell_script) noexcept {
  exec_request request{args, envp, shell_script};
  int e = search_path(file, path, try_exec, &request);
  // Only a failure comes back here: an attempt that gave 0 would not have.
  return e != 0 ? e : EINVAL;
}

}  // namespace handover
