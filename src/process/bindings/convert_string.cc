/*
 * Refuses text with inner NULs, then terminates it.
 */
#include "process/bindings/convert_string.h"

#include <cstring>

namespace handover {

result<owned_string> convert_string(owned_string s) noexcept {
  // Empty strings may have null data, unfit for memchr.
  if (s.size() != 0 && std::memchr(s.data(), '\0', s.size()) != nullptr)
    return failure(call_error(call_status::GenericFailure, "Invalid string"));
  s.terminate();
  return s;
}

}  // namespace handover
