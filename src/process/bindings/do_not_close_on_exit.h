// doNotCloseOnExit(fd): keep a descriptor open in the program that a later
// execvp puts in this process's place.
#pragma once

#include "module/call_error.h"

namespace handover {

// Clears the close-on-exec flag of fd. F_GETFD first, as the test that fd is
// open; then F_SETFD with no flags, FD_CLOEXEC being Linux's only descriptor
// flag. A failure leaves the descriptor as it was.
[[nodiscard]] result<void> do_not_close_on_exit(int fd) noexcept;

}  // namespace handover
