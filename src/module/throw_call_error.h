// The one way the module throws: a failure record becomes a JavaScript
// exception, just before the native callback or the module entry returns.
#pragma once

#include <node_api.h>

#include "module/call_error.h"

namespace handover {

// Throws error in env, unless a Node-API call reported an exception that is
// already pending, which then reaches the caller unchanged. The Error of a
// failed system call also gets its errno, syscall and path. Never fails.
void throw_call_error(napi_env env, call_error error) noexcept;

}  // namespace handover
