#include "process/int32_from_value.h"

#include "module/value_type.h"

namespace handover {

namespace {

[[nodiscard]] std::unexpected<call_error> not_converted(call_status status,
                                                        napi_valuetype type) noexcept {
  return failure(call_error(status, owned_string::concat({"Failed to convert napi value ",
                                                          value_type_name(type),
                                                          " to a signed 32-bit integer"})));
}

}  // namespace

result<std::int32_t> int32_from_value(napi_env env, napi_value value) noexcept {
  // The type first: not every Node-API refuses other values in
  // napi_get_value_int32 (Deno's converts them), and a descriptor taken from
  // a typo such as undefined must not become descriptor 0.
  napi_valuetype type;
  if (napi_status status = napi_typeof(env, value, &type); status != napi_ok)
    return napi_failure(status);
  if (type != napi_number) return not_converted(call_status::NumberExpected, type);

  std::int32_t n = 0;
  if (napi_status status = napi_get_value_int32(env, value, &n); status != napi_ok)
    return not_converted(status_from_napi(status), type);
  return n;
}

}  // namespace handover
