#include "process/window/exec_program.h"

#include <unistd.h>

#include <cerrno>

#include "process/search/program_head.h"


namespace handover {

namespace {

constexpr const char* shell = script_shell;

struct exec_request {
  exec_arguments args;
  char* const* envp;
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

int try_exec(const char* candidate, const exec_request& request) noexcept {
  ::execve(candidate, request.args.argv(), request.envp);
  int e = errno;
  return e == ENOEXEC ? exec_as_script(candidate, request) : e;
}

}  // namespace

int exec_program(path_walk& walk, exec_arguments args, char* const* envp,
                 bool first_as_shell_script) noexcept {
  const exec_request request{args, envp};
  const char* candidate = walk.current();
  // Foreseen to give ENOEXEC, late: straight to the shell.
  if (candidate != nullptr && first_as_shell_script) {
    if (!walk.failed(exec_as_script(candidate, request))) return walk.outcome();
    candidate = walk.next();
  }
  for (; candidate != nullptr; candidate = walk.next())
    if (!walk.failed(try_exec(candidate, request))) break;
  return walk.outcome();
}

}  // namespace handover
