// Taking a JavaScript number argument as a signed 32-bit integer.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "module/call_error.h"

namespace handover {

// A Number that is a whole number in the signed 32-bit range, as it is (-0
// gives 0). Any other Number (NaN, the infinities, fractions, and values at
// or beyond 2^31 or below -2^31) fails with InvalidArg; any other value fails
// with NumberExpected. The message names the type but does not show the
// value, so no JavaScript runs.
[[nodiscard]] result<std::int32_t> int32_from_value(napi_env env, napi_value value) noexcept;

}  // namespace handover
