// execvp(file, args): replace the process image with another program.
#pragma once

#include "module/call_error.h"
#include "module/owned_string.h"
#include "module/string_list.h"

namespace handover {

// Runs file with args as its whole argument vector (args[0] is the new
// program's argv[0]), searching PATH as execvp(3) does and passing the
// process's environment. Does not return when execvp(3) succeeds; otherwise
// the process is as it was and the failure names errno. Consumes name, and
// turns the elements of args into C strings in place.
[[nodiscard]] result<void> execvp(owned_string name, string_list& args) noexcept;

}  // namespace handover
