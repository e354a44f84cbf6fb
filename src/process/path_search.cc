#include "process/path_search.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace handover {

namespace {

// What each C library's execvp(3) does where the two differ.
#ifdef __GLIBC__
constexpr const char default_path[] = "/bin:/usr/bin";
// Errors after which glibc tries the next entry: the file is missing or not
// ours to run (ESTALE, ENODEV and ETIMEDOUT come from odd file systems).
constexpr int errors_that_go_on[] = {EACCES, ENOENT, ESTALE, ENOTDIR, ENODEV, ETIMEDOUT};
#else
constexpr const char default_path[] = "/usr/local/bin:/bin:/usr/bin";
constexpr int errors_that_go_on[] = {EACCES, ENOENT, ENOTDIR};
#endif
static_assert(std::size(errors_that_go_on) >= 3 && errors_that_go_on[0] == EACCES,
              "EACCES, then at least ENOENT and ENOTDIR");

bool goes_on(int e) noexcept {
  return std::find(std::begin(errors_that_go_on), std::end(errors_that_go_on), e) !=
         std::end(errors_that_go_on);
}

// What execve(2) of path would fail with before it reads the file: 0 for a
// regular file that the effective ids may execute (the permission check of
// execve(2), which also refuses a file on a noexec mount). The type comes
// from the statx system call itself: glibc's stat symbols are newer than the
// oldest glibc served, and musl has no statx wrapper. When the type cannot be
// read (a kernel or a seccomp filter without statx), trying will tell.
//
// faccessat(2) with AT_EACCESS is faccessat2 in the kernel, which some older
// container seccomp filters refuse with EPERM (or a kernel before 5.8 with
// ENOSYS); as no file's permission gives either, they only mean that the
// search cannot tell, and trying will.
int probe(const char* path, void*) noexcept {
  if (::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) != 0)
    return errno == EPERM || errno == ENOSYS ? 0 : errno;
  struct statx st;
  if (::syscall(SYS_statx, AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_TYPE, &st) != 0 ||
      (st.stx_mask & STATX_TYPE) == 0)
    return 0;
  return (st.stx_mode & S_IFMT) == S_IFREG ? 0 : EACCES;
}

}  // namespace

int search_path(const char* file, const char* path, candidate_attempt attempt,
                void* context) noexcept {
  if (*file == '\0') return ENOENT;
  if (std::strchr(file, '/') != nullptr) return attempt(file, context);

  std::size_t file_length = ::strnlen(file, NAME_MAX + 1);
  // No entry can hold such a name: every try would end in ENAMETOOLONG.
  if (file_length > NAME_MAX) return ENAMETOOLONG;
  if (path == nullptr) path = default_path;

  bool denied = false;
  int last = ENOENT;
  // An entry shorter than PATH_MAX, a '/' and a name of at most NAME_MAX.
  char candidate[PATH_MAX + NAME_MAX + 1];
  for (const char* entry = path;; ++entry) {
    const char* end = std::strchr(entry, ':');
    if (end == nullptr) end = entry + std::strlen(entry);
    std::size_t entry_length = static_cast<std::size_t>(end - entry);

    // Both C libraries pass over an entry that no path can hold.
    if (entry_length < PATH_MAX) {
      // The entry, a '/' unless the entry is empty (the working directory),
      // and the name; a path the kernel refuses as too long is refused here
      // without being tried.
      std::size_t length = entry_length + (entry_length != 0) + file_length;
      int e = ENAMETOOLONG;
      if (length < PATH_MAX) {
        char* at = std::copy(entry, end, candidate);
        if (entry_length != 0) *at++ = '/';
        std::memcpy(at, file, file_length + 1);
        e = attempt(candidate, context);
      }
      if (e == 0) return 0;
      if (!goes_on(e)) return e;
      if (e == EACCES) denied = true;
      last = e;
    }

    if (*end == '\0') break;
    entry = end;
  }
  // As execvp(3) leaves errno: EACCES if any entry gave it, otherwise what
  // the last entry tried gave.
  return denied ? EACCES : last;
}

int foreseen_exec_failure(const char* file, const char* path, char* const*, char* const*) noexcept {
  return search_path(file, path, probe, nullptr);
}

}  // namespace handover
