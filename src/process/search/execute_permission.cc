#include "process/search/execute_permission.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "process/system/file_status.h"

#ifndef SYS_faccessat2
#define SYS_faccessat2 439  // the same number on x64 and arm64
#endif

namespace handover {

namespace {

// The errors of a path lookup that execve(2) gives for the same path. Any
// other error of a probe says nothing certain about the exec.
constexpr int lookup_errors[] = {ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, EACCES};
static_assert(std::size(lookup_errors) == 5);

int certain(int e) noexcept {
  return std::find(std::begin(lookup_errors), std::end(lookup_errors), e) != std::end(lookup_errors)
             ? e
             : 0;
}

// Refused by a seccomp filter (EPERM: no X_OK check gives it otherwise) or
// missing from the kernel (ENOSYS).
bool refused(int e) noexcept { return e == EPERM || e == ENOSYS; }

// Whether CAP_DAC_OVERRIDE may be in the effective set, which lets execve(2)
// run any regular file with an execute bit. True when it cannot be read.
bool may_override_permissions() noexcept {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  return (data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
}

// 1 when the effective or a supplementary group is gid, 0 when none is, -1
// when the groups are too many to read here without allocating.
int in_group(gid_t gid) noexcept {
  if (::getegid() == gid) return 1;
  gid_t groups[256];
  int n = ::getgroups(static_cast<int>(std::size(groups)), groups);
  if (n < 0) return -1;
  return std::find(groups, groups + n, gid) != groups + n ? 1 : 0;
}

// Whether an access control list may widen what the mode grants; true when
// that cannot be told.
bool may_have_acl(const char* path) noexcept {
  if (::getxattr(path, "system.posix_acl_access", nullptr, 0) >= 0) return true;
  return errno != ENODATA && errno != EOPNOTSUPP;
}

// The kernel's own check (generic_permission for MAY_EXEC, then the noexec
// mount) from the file's status: the owner's bits for its owner, the group's
// for a member of its group, the others' for the rest, and CAP_DAC_OVERRIDE
// for a file with any execute bit. Used when access(2) cannot answer for the
// effective ids.
int permission_from_status(const char* path) noexcept {
  struct statx st;
  constexpr unsigned wanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID;
  if (int e = file_status(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, wanted, st); e != 0)
    return refused(e) ? 0 : certain(e);
  if ((st.stx_mask & wanted) != wanted) return 0;
  if ((st.stx_mode & S_IFMT) != S_IFREG) return EACCES;
  if (struct statfs fs; ::statfs(path, &fs) == 0 && (fs.f_flags & ST_NOEXEC) != 0) return EACCES;

  unsigned mode = st.stx_mode;
  bool granted;
  if (::geteuid() == st.stx_uid) {
    granted = (mode & S_IXUSR) != 0;
  } else {
    if ((mode & S_IRWXG) != 0 && may_have_acl(path)) return 0;
    // The group's bit counts only where it differs from the others'.
    bool group_bit = (mode & S_IXGRP) != 0;
    bool other_bit = (mode & S_IXOTH) != 0;
    if (group_bit == other_bit) {
      granted = other_bit;
    } else {
      int member = in_group(st.stx_gid);
      if (member < 0) return 0;
      granted = member != 0 ? group_bit : other_bit;
    }
  }
  if (granted || ((mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && may_override_permissions()))
    return 0;
  return EACCES;
}

// Whether path is a regular file, which execve(2) requires: EACCES if not,
// 0 if it is or the type cannot be read.
int regular_file(const char* path) noexcept {
  struct statx st;
  if (int e = file_status(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_TYPE, st); e != 0)
    return refused(e) ? 0 : certain(e);
  if ((st.stx_mask & STATX_TYPE) == 0) return 0;
  return (st.stx_mode & S_IFMT) == S_IFREG ? 0 : EACCES;
}

}  // namespace

int execute_permission(const char* path) noexcept {
  // faccessat2 with AT_EACCESS checks for the effective ids and capabilities,
  // as execve(2) does, and refuses a file on a noexec mount. The system call
  // is made directly: when the kernel lacks it, musl's faccessat(3) would
  // clone a child to check, and an old glibc's would check for itself.
  if (::syscall(SYS_faccessat2, AT_FDCWD, path, X_OK, AT_EACCESS) == 0) return regular_file(path);
  if (!refused(errno)) return certain(errno);

  // Some container profiles refuse faccessat2 with EPERM, and kernels before
  // 5.8 lack it. The older faccessat checks for the real ids, and for a user
  // other than root without the capabilities that execve(2) would use: it
  // answers only when those are the effective ones too.
  uid_t uid = ::getuid();
  if (uid == ::geteuid() && ::getgid() == ::getegid() && (uid == 0 || !may_override_permissions())) {
    if (::syscall(SYS_faccessat, AT_FDCWD, path, X_OK) == 0) return regular_file(path);
    if (!refused(errno)) return certain(errno);
  }
  return permission_from_status(path);
}

}  // namespace handover
