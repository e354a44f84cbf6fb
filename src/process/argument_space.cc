#include "process/argument_space.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "process/kernel_release.h"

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
  long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0 && longest > pages_per_string * static_cast<std::size_t>(page)) return E2BIG;
  room r;
  if (!stack_room(r)) return 0;
  std::size_t needed = strings + (r.counts_pointers ? pointers : 0);
  return needed > r.limit ? E2BIG : 0;
}

}  // namespace handover
