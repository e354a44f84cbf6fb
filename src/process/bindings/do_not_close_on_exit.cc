#include "process/bindings/do_not_close_on_exit.h"

#include <fcntl.h>
#include <node_api.h>

#include <cerrno>
#include <cstdint>

#include "module/call_frame.h"
#include "module/export_table.h"
#include "module/value_type.h"
#include "process/system/system_call_failure.h"

namespace handover {

namespace {

[[nodiscard]] std::unexpected<call_error> not_converted(call_status status, napi_valuetype type,
                                                        std::string_view why = {}) noexcept {
  return failure(call_error(status, owned_string::concat({"Failed to convert napi value ",
                                                          value_type_name(type),
                                                          " to a signed 32-bit integer", why})));
}

// A Number that is a whole number in the signed 32-bit range, as it is (-0
// gives 0); any other Number fails with InvalidArg, any other value with
// NumberExpected. The message names the type, not the value, so no
// JavaScript runs.
[[nodiscard]] result<std::int32_t> int32_from_value(napi_env env, napi_value value) noexcept {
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

// One fcntl(2), not retried, also not after EINTR; errno is read at once.
[[nodiscard]] result<int> checked_fcntl(int outcome) noexcept {
  if (outcome != -1) return outcome;
  return failure(system_call_failure("fcntl", errno));
}

}  // namespace

result<void> do_not_close_on_exit(int fd) noexcept {
  if (result<int> flags = checked_fcntl(::fcntl(fd, F_GETFD)); !flags) return failure(std::move(flags.error()));
  if (result<int> set = checked_fcntl(::fcntl(fd, F_SETFD, 0)); !set) return failure(std::move(set.error()));
  return {};
}

namespace {

napi_value __napi__do_not_close_on_exit(napi_env env, napi_callback_info info) {
  return call_frame<1>(env, info, [](napi_env env, napi_value* argv) -> result<void> {
    result<std::int32_t> fd = int32_from_value(env, argv[0]);
    if (!fd) return failure(std::move(fd.error()));
    return do_not_close_on_exit(*fd);
  });
}

result<napi_value> do_not_close_on_exit_js_function(napi_env env) noexcept {
  return make_js_function(env, "doNotCloseOnExit", __napi__do_not_close_on_exit,
                          "Failed to register function `do_not_close_on_exit`");
}

// The second export; the priority orders it after execvp's initialiser.
__attribute__((constructor(102))) void __napi_register__do_not_close_on_exit_1() {
  append_export("doNotCloseOnExit", do_not_close_on_exit_js_function);
}

}  // namespace

}  // namespace handover
