// Ends the process when the module cannot go on: exhausted memory, or a
// Node-API call that must not fail did. Such a fault never becomes a thrown
// JavaScript error, as nothing sound can be reported from a broken state.
#pragma once

namespace handover {

// Writes "handover: fatal: <what>" to standard error, then calls abort(3).
[[noreturn]] void fatal_stop(const char* what) noexcept;

}  // namespace handover
