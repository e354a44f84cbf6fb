// Taking a JavaScript number argument as a signed 32-bit integer.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "module/call_error.h"

namespace handover {

// A Number, as Node-API converts it: truncated toward zero and wrapped to
// 32 bits, with NaN and the infinities giving 0. Any other value fails with
// NumberExpected, and the message names its type but does not show it, so no
// JavaScript runs.
[[nodiscard]] result<std::int32_t> int32_from_value(napi_env env, napi_value value) noexcept;

}  // namespace handover
