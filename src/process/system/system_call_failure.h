// The failure record of a system call that returned an error.
#pragma once

#include <string_view>

#include "module/call_error.h"
#include "module/owned_string.h"

namespace handover {

// A GenericFailure whose reason is name, " failed with code " and the text of
// errno e ("fcntl failed with code EBADF: Bad file number"), and which keeps
// name (static text) and e for the thrown Error.
[[nodiscard]] call_error system_call_failure(std::string_view name, int e) noexcept;

// The same, for a call that was given the file path, which the record keeps.
[[nodiscard]] call_error system_call_failure(std::string_view name, int e,
                                             owned_string path) noexcept;

}  // namespace handover
