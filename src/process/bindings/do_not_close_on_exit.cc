#include "process/bindings/do_not_close_on_exit.h"

#include <fcntl.h>

#include "module/call_frame.h"
#include "module/export_table.h"
#include "process/bindings/fcntl.h"
#include "process/bindings/int32_from_value.h"

namespace handover {

result<void> do_not_close_on_exit(int fd) noexcept {
  if (result<int> flags = fcntl(fd, F_GETFD); !flags) return failure(std::move(flags.error()));
  if (result<int> set = fcntl(fd, F_SETFD, 0); !set) return failure(std::move(set.error()));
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
