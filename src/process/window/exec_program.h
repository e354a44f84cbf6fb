// Running a program in place of the process, found as execvp(3) finds it.
#pragma once

#include "module/string_list.h"
#include "process/search/path_search.h"

namespace handover {

// The null-terminated array of pointers to a list's C strings that execve(2)
// takes, made before the window opens, as nothing may be allocated in it. A
// free slot in front and a spare null after let the same array serve as
// `/bin/sh file strings[1]...` for a file run as a shell script.
class exec_vector {
 public:
  exec_vector() noexcept = default;
  // Points into `strings`, whose elements are C strings that outlive it.
  explicit exec_vector(string_list& strings) noexcept;
  ~exec_vector();
  exec_vector(exec_vector&& other) noexcept;
  exec_vector& operator=(exec_vector&& other) noexcept;

  // Null for an empty vector.
  [[nodiscard]] char* const* strings() const noexcept { return slots_ != nullptr ? slots_ + 1 : nullptr; }

  // The array as the shell's arguments for `file`, laid over the slot in
  // front and strings[0]'s (for an empty list, its null and the spare one),
  // until restore().
  [[nodiscard]] char* const* as_shell_script(const char* file) noexcept;
  void restore() noexcept;

 private:
  char** slots_ = nullptr;
  char* first_ = nullptr;  // strings[0], while the shell's arguments lie over it
};

// Replaces the process image with the program of a walk of PATH: the
// candidate it stands at, then those it goes on to. One that execve(2)
// refuses with ENOEXEC runs with /bin/sh, as glibc's execvp(3) does; the
// first at once where the search found it so (`first_as_shell_script`), as a
// late failure holds up thread creation. Returns the errno execvp(3) leaves.
[[nodiscard]] int exec_program(path_walk& walk, exec_vector& args, char* const* envp,
                               bool first_as_shell_script) noexcept;

}  // namespace handover
