// Whether execve(2) would let this process execute a file, as far as a look
// at the file system tells.
#pragma once

namespace handover {

// The errno that execve(2) of path certainly fails with before it reads the
// file: ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG (the path), or EACCES (a file
// that is not regular, or that the effective ids may not execute, or on a
// noexec mount). 0 when it may be executed, and also whenever the probe
// cannot tell: a system call refused (a seccomp filter, an old kernel), an
// error that execve(2) itself might not give (EINTR, EIO from a FUSE or NFS
// server, ENOMEM), an access control list. Then trying will tell.
//
// Allocates nothing, takes no lock and changes nothing.
[[nodiscard]] int execute_permission(const char* path) noexcept;

}  // namespace handover
