// Owned strings as C strings for the C library.
#pragma once

#include "module/call_error.h"
#include "module/owned_string.h"

namespace handover {

// s with a NUL byte after its last byte, in the same buffer; s.size() stays
// the length. A string that holds a NUL byte of its own has no C string and
// fails with "Invalid string". The bytes are not validated again.
[[nodiscard]] result<owned_string> convert_string(owned_string s) noexcept;

}  // namespace handover
