#include "process/execvp.h"

#include <unistd.h>

#include <cerrno>

#include "module/allocation.h"
#include "module/call_frame.h"
#include "module/export_table.h"
#include "module/string_from_value.h"
#include "process/convert_string.h"
#include "process/exec_preparation.h"
#include "process/path_search.h"
#include "process/system_error.h"

namespace handover {

namespace {

// The array of pointers that execvp(3) takes: one per argument, then null.
class argument_vector {
 public:
  explicit argument_vector(string_list& args) noexcept
      : slots_(allocate_array<char*>(args.size() + 1)) {
    std::size_t i = 0;
    for (owned_string& arg : args) slots_[i++] = arg.data();
    slots_[i] = nullptr;
  }
  ~argument_vector() { deallocate(slots_); }
  argument_vector(const argument_vector&) = delete;
  argument_vector& operator=(const argument_vector&) = delete;

  char* const* get() const noexcept { return slots_; }

 private:
  char** slots_;
};

call_error execvp_failure(int e) noexcept {
  return call_error(owned_string::concat(
      {"execvp failed with code ", system_error_text(system_error(e)).view()}));
}

}  // namespace

result<void> execvp(owned_string name, string_list& args) noexcept {
  result<owned_string> file = convert_string(std::move(name));
  if (!file) return failure(std::move(file.error()));
  for (owned_string& arg : args) {
    result<owned_string> c = convert_string(std::move(arg));
    if (!c) return failure(std::move(c.error()));
    arg = std::move(*c);
  }
  argument_vector argv(args);

  // What the file system already tells fails here, before the process is
  // touched: the preparation changes flags that every thread shares (a
  // blocking stdin under node's own reader stalls it for good), so only a
  // call that may succeed goes through it. execvp(3) is not tried either, so
  // a program that appears meanwhile never starts unprepared.
  if (int e = foreseen_exec_failure(file->data()); e != 0) return failure(execvp_failure(e));

  int e;
  {
    exec_preparation prepared;
    ::execvp(file->data(), argv.get());
    // Read before the undoing runs, which makes calls of its own.
    e = errno;
  }
  return failure(execvp_failure(e));
}

namespace {

napi_value __napi__execvp(napi_env env, napi_callback_info info) {
  return call_frame<2>(env, info, [](napi_env env, napi_value* argv) -> result<void> {
    result<owned_string> name = string_from_value(env, argv[0]);
    if (!name) return failure(std::move(name.error()));
    result<string_list> args = string_list_from_value(env, argv[1]);
    if (!args) return failure(std::move(args.error()));
    return execvp(std::move(*name), *args);
  });
}

result<napi_value> execvp_js_function(napi_env env) noexcept {
  return make_js_function(env, "execvp", __napi__execvp, "Failed to register function `execvp`");
}

// The first export; the priority orders it before doNotCloseOnExit's.
__attribute__((constructor(101))) void __napi_register__execvp_0() {
  append_export("execvp", execvp_js_function);
}

}  // namespace

}  // namespace handover
