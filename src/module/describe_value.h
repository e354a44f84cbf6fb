// How a conversion message shows the value it refused: "Number 42 ",
// "Object {"a":1}", "function foo(..) ", "Undefined", ... Objects and
// functions are rendered by running JavaScript, which may throw.
#pragma once

#include <node_api.h>

#include "module/call_error.h"
#include "module/owned_string.h"

namespace handover {

[[nodiscard]] result<owned_string> describe_value(napi_env env, napi_value value) noexcept;

// The text that the global JSON.stringify(value) returns.
[[nodiscard]] result<owned_string> json_text_of(napi_env env, napi_value value) noexcept;

// The text of a function's `name` property.
[[nodiscard]] result<owned_string> function_name_of(napi_env env, napi_value function) noexcept;

}  // namespace handover
