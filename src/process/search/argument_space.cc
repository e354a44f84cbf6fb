#include "process/search/argument_space.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "process/search/kernel_release.h"

namespace handover {

namespace {

// fs/exec.c's constants. ARG_MAX there is a fixed 32 pages of 4 KiB, the
// space every stack limit allows; MAX_ARG_STRLEN, the most any one string may
// take, is 32 of the machine's pages; _STK_LIM is the default stack limit,
// of which at most three quarters go to the strings (since Linux 4.13).
constexpr std::size_t kernel_arg_max = 32 * 4096;
constexpr std::size_t pages_per_string = 32;
constexpr std::size_t default_stack_limit = 8 * 1024 * 1024;
static_assert(kernel_arg_max == 131072 && default_stack_limit / 4 * 3 > kernel_arg_max);

// The room fs/exec.c leaves for the strings and pointers under the stack
// limit: a quarter of it, at most three quarters of _STK_LIM, at least
// ARG_MAX. Before 4.13 neither the cap nor the pointers counted; taking the
// older rule where the release is unknown claims the less.
struct room {
  std::size_t limit;
  bool counts_pointers;
};

bool stack_room(room& r) noexcept {
  struct rlimit stack;
  if (::getrlimit(RLIMIT_STACK, &stack) != 0) return false;
  std::size_t quarter = stack.rlim_cur == RLIM_INFINITY ? SIZE_MAX : stack.rlim_cur / 4;
  bool capped = kernel_at_least(4, 13);
  if (capped) quarter = std::min(quarter, default_stack_limit / 4 * 3);
  r = {std::max(quarter, kernel_arg_max), capped};
  return true;
}

void measure(char* const* strings, std::size_t& bytes, std::size_t& count,
             std::size_t& longest) noexcept {
  if (strings == nullptr) return;
  for (; *strings != nullptr; ++strings, ++count) {
    std::size_t length = std::strlen(*strings) + 1;
    bytes += length;
    longest = std::max(longest, length);
  }
}

}  // namespace

argument_space::argument_space(char* const* argv, char* const* envp) noexcept {
  if (argv != nullptr && argv[0] != nullptr) first_ = std::strlen(argv[0]) + 1;
  measure(argv, strings_, pointers_, longest_);
  measure(envp, strings_, pointers_, longest_);
}

int argument_space::refusal(const char* filename, bool opened) const noexcept {
  std::size_t name = std::strlen(filename) + 1;
  std::size_t strings = strings_ + name;
  std::size_t pointers = pointers_ * sizeof(char*);
  std::size_t longest = std::max(longest_, name);
  // Within ARG_MAX and every string within MAX_ARG_STRLEN (never less than
  // 32 pages of 4 KiB): every kernel takes them, and none of the lookups
  // below is made. This is the case of nearly every call.
  if (strings + pointers <= kernel_arg_max && longest <= pages_per_string * 4096) return 0;

  // Which of the two checks comes first matters only for the order of the
  // errors; the kernel answers the check it makes at the moment asked for.
  if (kernel_at_least(6, 8) != opened) return 0;
  return over_room(strings, longest);
}

int argument_space::over_room(std::size_t strings, std::size_t longest) const noexcept {
  long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0 && longest > pages_per_string * static_cast<std::size_t>(page)) return E2BIG;
  room r;
  if (!stack_room(r)) return 0;
  // The pointers as the exec counted them at its start.
  std::size_t pointers = pointers_ * sizeof(char*);
  std::size_t needed = strings + (r.counts_pointers ? pointers : 0);
  return needed > r.limit ? E2BIG : 0;
}

int argument_space::script_refusal(const char* filename, std::size_t added) const noexcept {
  std::size_t name = std::strlen(filename) + 1;
  // The path given is copied twice, as the exec's file name and as the
  // script's argument; argv[0] is given up.
  std::size_t strings = strings_ - first_ + 2 * name + added;
  if (strings + pointers_ * sizeof(char*) <= kernel_arg_max && std::max(longest_, name) <= pages_per_string * 4096)
    return 0;
  return over_room(strings, std::max(longest_, name));
}

argument_space argument_space::as_shell_script(const char* shell, const char* file) const noexcept {
  argument_space space;
  std::size_t shell_length = std::strlen(shell) + 1;
  std::size_t file_length = std::strlen(file) + 1;
  space.strings_ = strings_ - first_ + shell_length + file_length;
  // With no argv, the shell and the file take its place: two pointers.
  space.pointers_ = pointers_ + (first_ == 0 ? 2 : 1);
  space.longest_ = std::max({longest_, shell_length, file_length});
  space.first_ = shell_length;
  return space;
}

}  // namespace handover
