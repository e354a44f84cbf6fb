// The status of a file, from the statx system call itself: glibc's stat
// symbols are newer than the oldest glibc served, and musl has no statx
// wrapper.
#pragma once

#include <fcntl.h>
#include <linux/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

// Older C library headers (glibc 2.17 for arm64) lack it; the value is the
// kernel's ABI.
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace handover {

// statx(2) of `path` relative to the directory `at` (AT_FDCWD: the working
// directory), asking for the fields `wanted`; 0, or the errno it failed with.
// st.stx_mask tells which fields the file system filled in.
[[nodiscard]] inline int file_status(int at, const char* path, int flags, unsigned wanted,
                                     struct statx& st) noexcept {
  return ::syscall(SYS_statx, at, path, flags, wanted, &st) == 0 ? 0 : errno;
}

// The same for the file that `fd` is open on.
[[nodiscard]] inline int descriptor_status(int fd, unsigned wanted, struct statx& st) noexcept {
  return file_status(fd, "", AT_EMPTY_PATH, wanted, st);
}

// Which file a status is of: its device and inode (STATX_INO).
struct file_identity {
  std::uint32_t device_major = 0;
  std::uint32_t device_minor = 0;
  std::uint64_t inode = 0;
  bool operator==(const file_identity&) const = default;
};

[[nodiscard]] inline file_identity identity_of(const struct statx& st) noexcept {
  return {st.stx_dev_major, st.stx_dev_minor, st.stx_ino};
}

}  // namespace handover
