// The running kernel's release, for the few rules of execve(2) that changed
// between the kernels the module runs on.
#pragma once

namespace handover {

// Whether the running kernel is release major.minor or later, as uname(2)
// gives it. False when the release cannot be read, so a caller must take the
// older kernel's rule as the one that claims less.
[[nodiscard]] bool kernel_at_least(unsigned major, unsigned minor) noexcept;

}  // namespace handover
