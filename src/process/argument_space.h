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

 private:
  std::size_t strings_ = 0;   // bytes, each string with its NUL
  std::size_t pointers_ = 0;  // argv's and envp's, without their null ends
  std::size_t longest_ = 0;   // the longest string with its NUL
};

}  // namespace handover
