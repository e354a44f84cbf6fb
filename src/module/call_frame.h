// The fixed sequence of every native callback: fetch N arguments, run the
// body, and return undefined or throw the body's failure.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <type_traits>

#include "module/call_error.h"
#include "module/throw_call_error.h"

namespace handover {

// body(env, argv) converts the arguments and runs the operation, giving
// result<void>. Whatever it made is released when it returns, so before the
// throw. Missing arguments arrive as undefined, extra ones are ignored. A body
// that takes a third parameter also gets the number of arguments passed (at
// most N), for an optional argument that is told apart without a call.
template <std::size_t N, typename Body>
napi_value call_frame(napi_env env, napi_callback_info info, Body&& body) noexcept {
  auto fail = [env](call_error error) -> napi_value {
    throw_call_error(env, std::move(error));
    return nullptr;
  };

  std::size_t argc = N;
  napi_value argv[N] = {};
  napi_value self = nullptr;
  napi_status status = napi_get_cb_info(env, info, &argc, argv, &self, nullptr);
  if (status != napi_ok)
    return fail(call_error(status_from_napi(status), "Failed to initialize napi function call."));

  result<void> done = [&] {
    if constexpr (std::is_invocable_v<Body, napi_env, napi_value*, std::size_t>)
      return body(env, argv, argc < N ? argc : N);
    else
      return body(env, argv);
  }();
  if (!done) return fail(std::move(done.error()));

  napi_value undefined = nullptr;
  status = napi_get_undefined(env, &undefined);
  if (status != napi_ok)
    return fail(call_error(status_from_napi(status), "Failed to create napi undefined value"));
  return undefined;
}

}  // namespace handover
