#include "process/int32_from_value.h"

#include "module/value_type.h"

namespace handover {

result<std::int32_t> int32_from_value(napi_env env, napi_value value) noexcept {
  std::int32_t n = 0;
  napi_status status = napi_get_value_int32(env, value, &n);
  if (status == napi_ok) return n;

  napi_valuetype type;
  napi_status typeof_status = napi_typeof(env, value, &type);
  if (typeof_status != napi_ok) return napi_failure(typeof_status);
  return failure(call_error(status_from_napi(status),
                            owned_string::concat({"Failed to convert napi value ",
                                                  value_type_name(type),
                                                  " to a signed 32-bit integer"})));
}

}  // namespace handover
