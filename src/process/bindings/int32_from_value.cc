#include "process/bindings/int32_from_value.h"

#include "module/value_type.h"

namespace handover {

namespace {

[[nodiscard]] std::unexpected<call_error> not_converted(call_status status, napi_valuetype type,
                                                        std::string_view why = {}) noexcept {
  return failure(call_error(status, owned_string::concat({"Failed to convert napi value ",
                                                          value_type_name(type),
                                                          " to a signed 32-bit integer", why})));
}

}  // namespace

result<std::int32_t> int32_from_value(napi_env env, napi_value value) noexcept {
  // The type first: not every Node-API refuses other values when it reads a
  // number (Deno's converts them), and a descriptor taken from a typo such as
  // undefined must not become descriptor 0.
  napi_valuetype type;
  if (napi_status status = napi_typeof(env, value, &type); status != napi_ok)
    return napi_failure(status);
  if (type != napi_number) return not_converted(call_status::NumberExpected, type);

  double n = 0;
  if (napi_status status = napi_get_value_double(env, value, &n); status != napi_ok)
    return not_converted(status_from_napi(status), type);
  // Only a number that names one descriptor: NaN (a missing variable run
  // through Number), a fraction or a number beyond 32 bits would otherwise
  // be truncated and wrapped into another descriptor, or into 0.
  if (!(n >= -2147483648.0 && n <= 2147483647.0) || n != static_cast<double>(static_cast<std::int32_t>(n)))
    return not_converted(call_status::InvalidArg, type,
                         ": not a whole number from -2147483648 to 2147483647");
  return static_cast<std::int32_t>(n);
}

}  // namespace handover
