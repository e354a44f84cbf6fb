#include "process/bindings/execvp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "module/allocation.h"
#include "module/call_frame.h"
#include "module/export_table.h"
#include "module/string_from_value.h"
#include "process/bindings/convert_string.h"
#include "process/search/path_search.h"
#include "process/system/system_call_failure.h"
#include "process/window/exec_preparation.h"
#include "process/window/exec_program.h"

namespace handover {

namespace {

// The null-terminated array of pointers into a list's C strings that
// execve(2) takes, with `room` free slots in front and one spare null slot
// after it.
class pointer_vector {
 public:
  pointer_vector() noexcept = default;
  pointer_vector(string_list& strings, std::size_t room) noexcept
      : slots_(allocate_array<char*>(room + strings.size() + 2)) {
    std::size_t i = 0;
    while (i < room) slots_[i++] = nullptr;
    for (owned_string& s : strings) slots_[i++] = s.data();
    slots_[i++] = nullptr;
    slots_[i] = nullptr;
  }
  ~pointer_vector() { deallocate(slots_); }
  pointer_vector(pointer_vector&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
  pointer_vector& operator=(pointer_vector&& other) noexcept {
    std::swap(slots_, other.slots_);
    return *this;
  }

  char** slots() const noexcept { return slots_; }

 private:
  char** slots_ = nullptr;
};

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

}  // namespace

result<void> execvp(owned_string name, string_list& args, string_list* environment) noexcept {
  result<owned_string> file = convert_string(std::move(name));
  if (!file) return failure(std::move(file.error()));
  if (result<void> done = convert_all(args); !done) return done;
  if (environment != nullptr)
    if (result<void> done = convert_all(*environment); !done) return done;

  // One slot in front, for a script run through the shell.
  pointer_vector argv(args, 1);
  exec_arguments arguments{argv.slots()};
  // The list given, or else this process's own environment, which on the
  // main thread of Node.js is what process.env reads and writes. With a list,
  // environ is not even looked at: another thread may be rewriting it.
  pointer_vector given;
  char* const* envp;
  const char* path;
  if (environment != nullptr) {
    given = pointer_vector(*environment, 0);
    envp = given.slots();
    path = path_in(envp);
  } else {
    envp = environ;
    path = std::getenv("PATH");
  }

  // What the file system already tells fails here, before the process is
  // touched: the preparation changes flags that every thread shares (a
  // blocking stdin under node's own reader stalls it for good), so only a
  // call that may succeed goes through it. No exec is tried either, so a
  // program that appears meanwhile never starts unprepared. The exec starts
  // at the candidate that this search found.
  path_walk walk(file->data(), path);
  bool as_shell_script;
  if (int e = foreseen_exec_failure(walk, arguments.argv(), envp, as_shell_script); e != 0)
    return failure(system_call_failure("execvp", e, std::move(*file)));

  // What the hand-over needs of the descriptor table is opened with the
  // lock, before anything is changed; a table too full for it fails the call
  // here, as it is.
  result<exec_lock> lock = exec_lock::take();
  if (!lock) {
    const system_call* call = lock.error().failed_call();
    return failure(system_call_failure("execvp", call != nullptr ? call->error_number : EMFILE, std::move(*file)));
  }
  int e;
  {
    exec_preparation prepared(std::move(*lock));
    e = exec_program(walk, arguments, envp, as_shell_script);
  }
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
