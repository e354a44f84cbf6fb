// Turning a JavaScript exception caught while the module ran into a failure
// record that throws it again.
#pragma once

#include <node_api.h>

#include "module/call_error.h"

namespace handover {

// Takes and clears the exception that a Node-API call reported pending. A
// failure here breaks the Node-API contract and is a fatal stop.
[[nodiscard]] napi_value take_pending_exception(napi_env env) noexcept;

// A GenericFailure whose reason is the string form of thrown (empty when that
// cannot be had). An object or a function is held, to be thrown again as it
// is; other values cannot be referenced by this Node-API version, and the
// caller gets an Error made from the reason instead.
[[nodiscard]] call_error call_error_from_value(napi_env env, napi_value thrown) noexcept;

}  // namespace handover
