// Taking a JavaScript string argument as an owned UTF-8 string.
#pragma once

#include <node_api.h>

#include "module/call_error.h"
#include "module/owned_string.h"

namespace handover {

// The text of a string value. Nothing is coerced: any other value fails with
// the status Node-API gives and a message that describes the value. On success
// this costs two Node-API calls and one allocation of length + 1 bytes; the
// bytes are Node-API's own, an embedded NUL included.
[[nodiscard]] result<owned_string> string_from_value(napi_env env, napi_value value) noexcept;

// The text of a value that should be a string, validated as UTF-8; a failed
// read fails with its status and an empty reason. Describing values uses it.
[[nodiscard]] result<owned_string> utf8_text_of(napi_env env, napi_value string) noexcept;

}  // namespace handover
