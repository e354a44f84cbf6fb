// Whether execve(2) would let this process execute a file, as far as a look
// at the file system tells.
#pragma once

namespace handover {

// The errno that execve(2) of path certainly fails with before it reads the
// file: a lookup error of the path, or EACCES (not a regular file, not
// executable for the effective ids, a noexec mount). 0 when it may run, and
// whenever the probe cannot tell (a refused system call, an error execve(2)
// might not give, an access control list). Allocates and changes nothing.
[[nodiscard]] int execute_permission(const char* path) noexcept;

}  // namespace handover
