#include "process/bindings/execvp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "module/call_frame.h"
#include "module/export_table.h"
#include "module/string_from_value.h"
#include "process/search/path_search.h"
#include "process/system/system_call_failure.h"
#include "process/window/exec_preparation.h"
#include "process/window/exec_program.h"

namespace handover {

namespace {

// s with a NUL byte after its last byte, in the same buffer; s.size() stays
// the length. A string with a NUL byte of its own has no C string and fails
// with "Invalid string". This guards every C string that execvp hands on.
[[nodiscard]] result<owned_string> convert_string(owned_string s) noexcept {
  if (s.size() != 0 && std::memchr(s.data(), '\0', s.size()) != nullptr)
    return failure(call_error(call_status::GenericFailure, "Invalid string"));
  s.terminate();
  return s;
}

// Turns each element of the list into a C string in place.
[[nodiscard]] result<void> convert_all(string_list& strings) noexcept {
  for (owned_string& s : strings) {
    result<owned_string> c = convert_string(std::move(s));
    if (!c) return failure(std::move(c.error()));
    s = std::move(*c);
  }
  return {};
}

// PATH's value in a NAME=value array, as getenv(3) finds it: the first.
const char* path_in(char* const* envp) noexcept {
  for (; *envp != nullptr; ++envp)
    if (std::strncmp(*envp, "PATH=", 5) == 0) return *envp + 5;
  return nullptr;
}

// The new program's environment, with the PATH that the search uses: the
// list given, or else this process's own, which on the main thread of Node.js
// is what process.env reads and writes. With a list, environ is not even
// looked at: another thread may be rewriting it.
struct exec_environment {
  exec_vector given;
  char* const* envp;
  const char* path;
};

exec_environment environment_of(string_list* environment) noexcept {
  if (environment == nullptr) return {exec_vector(), environ, std::getenv("PATH")};
  exec_vector given(*environment);
  char* const* envp = given.strings();
  return {std::move(given), envp, path_in(envp)};
}

// The exec in the prepared process, from the candidate the search stopped
// at; gives the errno it failed with once the process is as it was. What the
// hand-over needs of the descriptor table is opened with the lock, before
// anything is changed; a table too full for it fails the call here, as it is.
int exec_prepared(path_walk& walk, exec_vector& argv, char* const* envp, bool as_shell_script) noexcept {
  result<exec_lock> lock = exec_lock::take();
  if (!lock) {
    const system_call* call = lock.error().failed_call();
    return call != nullptr ? call->error_number : EMFILE;
  }
  exec_preparation prepared(std::move(*lock));
  return exec_program(walk, argv, envp, as_shell_script);
}

}  // namespace

result<void> execvp(owned_string name, string_list& args, string_list* environment) noexcept {
  result<owned_string> file = convert_string(std::move(name));
  if (!file) return failure(std::move(file.error()));
  if (result<void> done = convert_all(args); !done) return done;
  if (environment != nullptr)
    if (result<void> done = convert_all(*environment); !done) return done;

  exec_vector argv(args);
  exec_environment env = environment_of(environment);
  // What the file system already tells fails here, before the process is
  // touched: the preparation changes flags that every thread shares, so only
  // a call that may succeed goes through it, and no program that appears
  // meanwhile starts unprepared.
  path_walk walk(file->data(), env.path);
  bool as_shell_script;
  int e = foreseen_exec_failure(walk, argv.strings(), env.envp, as_shell_script);
  if (e == 0) e = exec_prepared(walk, argv, env.envp, as_shell_script);
  return failure(system_call_failure("execvp", e, std::move(*file)));
}

namespace {

napi_value __napi__execvp(napi_env env, napi_callback_info info) {
  return call_frame<3>(env, info,
                       [](napi_env env, napi_value* argv, std::size_t argc) -> result<void> {
    result<owned_string> name = string_from_value(env, argv[0]);
    if (!name) return failure(std::move(name.error()));
    result<string_list> args = string_list_from_value(env, argv[1]);
    if (!args) return failure(std::move(args.error()));
    // A third argument, an array of NAME=value strings, is the whole
    // environment of the new program; without it, or when it is undefined,
    // the process's own passes on. A call with two arguments asks nothing
    // more of Node-API than it always did.
    if (argc < 3) return execvp(std::move(*name), *args, nullptr);
    napi_valuetype type;
    if (napi_status status = napi_typeof(env, argv[2], &type); status != napi_ok)
      return napi_failure(status);
    if (type == napi_undefined) return execvp(std::move(*name), *args, nullptr);
    result<string_list> environment = string_list_from_value(env, argv[2]);
    if (!environment) return failure(std::move(environment.error()));
    return execvp(std::move(*name), *args, &*environment);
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
