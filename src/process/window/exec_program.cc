/*
 * Tries execve(2) on the candidates of a PATH walk until one replaces the process or the walk
 * stops. The argument array is made once, edited in place for a shell attempt and put back
 * afterwards, so the next candidate gets the original arguments again.
 */
#include "process/window/exec_program.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "module/allocation.h"
#include "process/search/program_head.h"

namespace handover {

exec_vector::exec_vector(string_list& strings) noexcept
    : slots_(allocate_array<char*>(strings.size() + 3)) {
  std::size_t i = 0;
  slots_[i++] = nullptr;
  for (owned_string& s : strings) slots_[i++] = s.data();
  slots_[i++] = nullptr;
  slots_[i] = nullptr;
}

exec_vector::~exec_vector() { deallocate(slots_); }

exec_vector::exec_vector(exec_vector&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), first_(other.first_) {}

exec_vector& exec_vector::operator=(exec_vector&& other) noexcept {
  std::swap(slots_, other.slots_);
  std::swap(first_, other.first_);
  return *this;
}

// For strings {a, b, c} the slots go from {null, a, b, c, null, null} to {script_shell, file, b,
// c, null, null}. A second call before restore() would save file as the first string.
char* const* exec_vector::as_shell_script(const char* file) noexcept {
  first_ = slots_[1];
  slots_[0] = const_cast<char*>(script_shell);
  slots_[1] = const_cast<char*>(file);
  return slots_;
}

void exec_vector::restore() noexcept {
  slots_[1] = first_;
  slots_[0] = nullptr;
}

namespace {

int exec_as_script(const char* candidate, exec_vector& args, char* const* envp) noexcept {
  ::execve(script_shell, args.as_shell_script(candidate), envp);
  // Reached only when execve(2) failed, as success does not return.
  int e = errno;
  args.restore();
  return e;
}

int try_exec(const char* candidate, exec_vector& args, char* const* envp) noexcept {
  ::execve(candidate, args.strings(), envp);
  int e = errno;
  return e == ENOEXEC ? exec_as_script(candidate, args, envp) : e;
}

}  // namespace

int exec_program(path_walk& walk, exec_vector& args, char* const* envp,
                 bool first_as_shell_script) noexcept {
  const char* candidate = walk.current();
  // Foreseen to give ENOEXEC, late: straight to the shell.
  if (candidate != nullptr && first_as_shell_script) {
    if (!walk.failed(exec_as_script(candidate, args, envp))) return walk.outcome();
    candidate = walk.next();
  }
  for (; candidate != nullptr; candidate = walk.next())
    if (!walk.failed(try_exec(candidate, args, envp))) break;
  return walk.outcome();
}

}  // namespace handover
