// execvp(file, args): replace the process image with another program.
#pragma once

#include "module/call_error.h"
#include "module/owned_string.h"
#include "module/string_list.h"

namespace handover {

// Runs file with args as its whole argument vector (args[0] is the new
// program's argv[0]), searching PATH as execvp(3) does. The new program's
// environment is the list of NAME=value strings given, whose PATH the search
// uses, or, when environment is null, the process's own. Does not return when
// the exec succeeds; otherwise the process is as it was and the failure names
// errno. Consumes name, and turns the elements of args and environment into C
// strings in place.
[[nodiscard]] result<void> execvp(owned_string name, string_list& args,
                                  string_list* environment) noexcept;

}  // namespace handover
