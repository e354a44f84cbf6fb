#include "process/search/c_library.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace handover {

namespace {

// glibc also goes on where the file is on a file system that cannot serve it
// (ESTALE, ENODEV and ETIMEDOUT come from odd or remote file systems).
constexpr int glibc_goes_on[] = {EACCES, ENOENT, ESTALE, ENOTDIR, ENODEV, ETIMEDOUT};
constexpr int musl_goes_on[] = {EACCES, ENOENT, ENOTDIR};

// Indexed by c_library. musl's default path has /usr/local/bin first, where
// Alpine's node images keep node.
constexpr execvp_rules rules[] = {
    {c_library::glibc, "/bin:/usr/bin", glibc_goes_on, std::size(glibc_goes_on)},
    {c_library::musl, "/usr/local/bin:/bin:/usr/bin", musl_goes_on, std::size(musl_goes_on)},
};
static_assert(std::size(rules) == 2 && rules[0].library == c_library::glibc &&
                  rules[1].library == c_library::musl,
              "one row per C library, in the order of the enum");
static_assert(glibc_goes_on[0] == EACCES && musl_goes_on[0] == EACCES &&
                  std::size(glibc_goes_on) >= 3 && std::size(musl_goes_on) >= 3,
              "EACCES, then at least ENOENT and ENOTDIR");

// 0 while not yet found, else 1 + the c_library. Finding it twice on two
// threads at once is harmless: both find the same.
std::atomic<int> found{0};

struct holder_search {
  std::uintptr_t address;
  c_library library;
  bool seen;
};

int find_holder(dl_phdr_info* info, std::size_t, void* data) noexcept {
  auto* search = static_cast<holder_search*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (search->address - start < segment.p_memsz) {
      search->library = c_library_named(info->dlpi_name == nullptr ? "" : info->dlpi_name);
      search->seen = true;
      return 1;
    }
  }
  return 0;
}

}  // namespace

const execvp_rules& rules_of(c_library library) noexcept {
  return rules[static_cast<int>(library)];
}

c_library c_library_named(const char* object_name) noexcept {
  if (*object_name == '\0') return c_library::glibc;
  const char* base = std::strrchr(object_name, '/');
  base = base == nullptr ? object_name : base + 1;
  return std::strcmp(base, "libc.so.6") == 0 ? c_library::glibc : c_library::musl;
}

c_library running_c_library() noexcept {
  if (int known = found.load(std::memory_order_relaxed); known != 0) {
    return static_cast<c_library>(known - 1);
  }
  // The address of the C library's own execve, through this module's GOT.
  holder_search search{reinterpret_cast<std::uintptr_t>(&::execve), c_library::glibc, false};
  dl_iterate_phdr(find_holder, &search);
  found.store(static_cast<int>(search.library) + 1, std::memory_order_relaxed);
  return search.library;
}

const char* default_path() noexcept { return rules_of(running_c_library()).default_path; }

bool goes_on(int e) noexcept {
  const execvp_rules& r = rules_of(running_c_library());
  return std::find(r.errors_that_go_on, r.errors_that_go_on + r.error_count, e) !=
         r.errors_that_go_on + r.error_count;
}

}  // namespace handover
