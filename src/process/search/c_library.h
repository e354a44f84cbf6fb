// The C library that the process runs on, told apart when the module runs:
// the shipped module names no C library, so one binary serves glibc and musl,
// and where their execvp(3) differ the module follows the one it runs on.
#pragma once

#include <cstddef>

namespace handover {

enum class c_library { glibc, musl };

// What each C library's execvp(3) does where the two differ: the path it
// searches when PATH is not set, and the errors after which it tries the
// next entry of the path (any other ends the search).
struct execvp_rules {
  c_library library;
  const char* default_path;
  const int* errors_that_go_on;
  std::size_t error_count;
};

// The rules of `library`.
[[nodiscard]] const execvp_rules& rules_of(c_library library) noexcept;

// The C library whose object holds `object_name`'s execve, by the name the
// dynamic loader gave that object: glibc's libc.so.6 under any directory;
// another name is musl's (its loader, ld-musl-<arch>.so.1, or libc.so when
// started by naming it). An empty name, the executable itself, is a static
// runtime, which only glibc can be while it loads modules.
[[nodiscard]] c_library c_library_named(const char* object_name) noexcept;

// The C library of this process, found once: the loaded object that holds
// the execve the module calls. Not a glibc-only symbol's presence: gcompat on
// Alpine defines gnu_get_libc_version over musl.
[[nodiscard]] c_library running_c_library() noexcept;

// The running C library's default path and its rule for going on.
[[nodiscard]] const char* default_path() noexcept;
[[nodiscard]] bool goes_on(int e) noexcept;

}  // namespace handover
