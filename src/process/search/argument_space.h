// Whether execve(2) refuses a program's arguments and environment as too
// big (E2BIG), by the kernel's own rules.
#pragma once

#include <cstddef>

namespace handover {

// The strings and pointers of one argv and envp, measured once for all the
// candidates of a PATH search.
class argument_space {
 public:
  argument_space(char* const* argv, char* const* envp) noexcept;

  // E2BIG when execve(2) of filename (the path given to it, which the kernel
  // copies beside the strings) with these argv and envp certainly fails with
  // it, otherwise 0. `opened` says whether the file has already been found
  // executable: since Linux 6.8 the kernel opens the file before it counts
  // the strings, so a missing file gives ENOENT whatever their size; before,
  // it gives E2BIG first.
  [[nodiscard]] int refusal(const char* filename, bool opened) const noexcept;

  // E2BIG when the strings that the kernel adds for a "#!" script, filename
  // (execve(2)'s path) in place of argv[0], then each interpreter's argument
  // and name down its chain (`added`, each with its NUL, and each name but
  // the last given up again as the next level's argv[0]), certainly overflow
  // the room that the exec of filename counted at its start.
  [[nodiscard]] int script_refusal(const char* filename, std::size_t added) const noexcept;

  // The arguments of the exec that execvp(3) makes of a file that the kernel
  // refuses with ENOEXEC: /bin/sh as argv[0] (its file name too), then the
  // file, then the arguments after argv[0].
  [[nodiscard]] argument_space as_shell_script(const char* shell, const char* file) const noexcept;

 private:
  argument_space() noexcept = default;
  [[nodiscard]] int over_room(std::size_t strings, std::size_t longest) const noexcept;

  std::size_t strings_ = 0;   // bytes, each string with its NUL
  std::size_t pointers_ = 0;  // argv's and envp's, without their null ends
  std::size_t longest_ = 0;   // the longest string with its NUL
  std::size_t first_ = 0;     // argv[0] with its NUL, 0 for an empty argv
};

}  // namespace handover
