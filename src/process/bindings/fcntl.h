// fcntl(2) with failures as records.
#pragma once

#include "module/call_error.h"

namespace handover {

// One fcntl(2) call, not retried, also not after EINTR. -1 fails with
// "fcntl failed with code " and the text of errno, read at once; the record
// keeps errno.
[[nodiscard]] result<int> fcntl(int fd, int command) noexcept;
[[nodiscard]] result<int> fcntl(int fd, int command, int argument) noexcept;

}  // namespace handover
