/*
 * Builds the reason text from the call's name and errno, then moves text and record together into
 * a call_error. The text is made first, while the record is still whole; the path overload also
 * sets has_path.
 */
#include "process/system/system_call_failure.h"

#include <utility>

#include "process/system/system_error.h"

namespace handover {

namespace {

call_error failure_of(system_call call) noexcept {
  owned_string reason = owned_string::concat(
      {call.name, " failed with code ", system_error_text(system_error(call.error_number)).view()});
  return call_error(std::move(reason), std::move(call));
}

}  // namespace

call_error system_call_failure(std::string_view name, int e) noexcept {
  return failure_of({.name = name, .error_number = e});
}

call_error system_call_failure(std::string_view name, int e, owned_string path) noexcept {
  return failure_of({.name = name, .error_number = e, .path = std::move(path), .has_path = true});
}

}  // namespace handover
