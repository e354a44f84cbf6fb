// Fault injection for the test build of the module, which is linked with
// -Wl,--wrap=<name> for every Node-API function it imports, for
// napi_get_last_error_info, and for malloc and realloc. Never shipped.
//
// HANDOVER_FAULTS is a comma-separated plan of entries
//     <function>:<n>=<status>[!]
// that make the n-th call (counting from 1) of <function> return <status>
// without calling Node-API; with "!", the wrapper first throws an Error
// (code "INJECTED"), so that an exception is pending. For malloc and realloc
// the entry is <function>:<n> and the call returns null.
//
// With HANDOVER_COUNT_ALLOCATIONS set, the module's exports get one more,
// liveAllocations(), which gives [blocks, bytes, references, made]: what the
// module holds at the moment from malloc and realloc, not yet freed, its
// Node-API references not yet deleted, and how many blocks it has allocated
// in all (which shows that the count is live). Memory of the module's own, apart
// from whatever the engine holds, for the leak soak.
//
// HANDOVER_TRACE names a file that gets one line for every wrapped Node-API
// call, and for every fcntl(2) and sigaction(2) that the module makes (with
// the descriptor or the signal number), written as the call happens so that
// it survives an exec:
//     <function>[ <name>][ <number>]
#include <fcntl.h>
#include <node_api.h>
#include <signal.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <malloc.h>

namespace {

struct fault {
  char function[48];
  unsigned long nth;
  int status;
  bool throw_first;
  unsigned long calls;
};

fault plan[32];
int plan_size = 0;
int trace_fd = -1;
pthread_once_t once = PTHREAD_ONCE_INIT;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

void read_plan() {
  if (const char* path = std::getenv("HANDOVER_TRACE"); path != nullptr && *path != '\0')
    trace_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* p = std::getenv("HANDOVER_FAULTS");
  while (p != nullptr && *p != '\0' && plan_size < 32) {
    fault& f = plan[plan_size];
    const char* colon = std::strchr(p, ':');
    if (colon == nullptr || static_cast<size_t>(colon - p) >= sizeof f.function) break;
    std::memcpy(f.function, p, static_cast<size_t>(colon - p));
    f.function[colon - p] = '\0';
    char* end = nullptr;
    f.nth = std::strtoul(colon + 1, &end, 10);
    if (*end == '=') f.status = static_cast<int>(std::strtol(end + 1, &end, 10));
    if (*end == '!') f.throw_first = true, ++end;
    ++plan_size;
    p = *end == ',' ? end + 1 : end;
  }
}

void trace(const char* function, const char* name, long length) {
  if (trace_fd < 0) return;
  char line[256];
  size_t n = 0;
  auto put = [&](const char* s) {
    while (*s != '\0' && n < sizeof line - 1) line[n++] = *s++;
  };
  put(function);
  if (name != nullptr) {
    put(" ");
    put(name);
  }
  if (length >= 0) {
    char digits[24];
    int at = sizeof digits - 1;
    digits[at] = '\0';
    do digits[--at] = static_cast<char>('0' + length % 10), length /= 10;
    while (length != 0);
    put(" ");
    put(digits + at);
  }
  line[n++] = '\n';
  [[maybe_unused]] ssize_t w = ::write(trace_fd, line, n);
}

// The entry that makes this call of function fail, if any.
const fault* fault_for(const char* function) {
  pthread_once(&once, read_plan);
  const fault* hit = nullptr;
  pthread_mutex_lock(&lock);
  for (int i = 0; i < plan_size; ++i) {
    if (std::strcmp(plan[i].function, function) != 0) continue;
    if (++plan[i].calls == plan[i].nth && hit == nullptr) hit = &plan[i];
  }
  pthread_mutex_unlock(&lock);
  return hit;
}

// Traces the call; on a planned fault gives the fault's status, otherwise
// calls the real function.
template <typename Real, typename... Args>
napi_status wrap(const char* function, const char* name, long length, Real real, napi_env env,
                 Args... args) {
  const fault* f = fault_for(function);
  trace(function, name, length);
  if (f == nullptr) return real(env, args...);
  if (f->throw_first) napi_throw_error(env, "INJECTED", "injected exception");
  return static_cast<napi_status>(f->status);
}

// What the module holds; atomics, as every thread may allocate.
std::atomic<long> live_blocks{0};
std::atomic<long> live_bytes{0};
std::atomic<long> live_references{0};
std::atomic<long> blocks_made{0};

void count_block(void* block, long sign) {
  if (block == nullptr) return;
  live_blocks += sign;
  if (sign > 0) ++blocks_made;
  live_bytes += sign * static_cast<long>(malloc_usable_size(block));
}

napi_value live_allocations(napi_env env, napi_callback_info) {
  napi_value list = nullptr;
  const long counts[] = {live_blocks.load(), live_bytes.load(), live_references.load(),
                         blocks_made.load()};
  if (napi_create_array_with_length(env, std::size(counts), &list) != napi_ok) return nullptr;
  for (uint32_t i = 0; i < std::size(counts); ++i) {
    napi_value n = nullptr;
    if (napi_create_int64(env, counts[i], &n) != napi_ok || napi_set_element(env, list, i, n) != napi_ok)
      return nullptr;
  }
  return list;
}

}  // namespace

extern "C" {

#define REAL(name) extern decltype(name) __real_##name;
REAL(napi_call_function)
REAL(napi_coerce_to_string)
REAL(napi_create_error)
REAL(napi_create_function)
REAL(napi_create_int32)
REAL(napi_create_reference)
REAL(napi_create_string_utf8)
REAL(napi_delete_reference)
REAL(napi_get_and_clear_last_exception)
REAL(napi_get_array_length)
REAL(napi_get_cb_info)
REAL(napi_get_element)
REAL(napi_get_global)
REAL(napi_get_named_property)
REAL(napi_get_reference_value)
REAL(napi_get_undefined)
REAL(napi_get_value_double)
REAL(napi_get_value_string_utf8)
REAL(napi_is_array)
REAL(napi_is_error)
REAL(napi_is_exception_pending)
REAL(napi_set_named_property)
REAL(napi_throw)
REAL(napi_typeof)
REAL(napi_get_last_error_info)
#undef REAL

void* __real_malloc(size_t);
void* __real_realloc(void*, size_t);
void __real_free(void*);
int __real_fcntl(int, int, ...);
int __real_sigaction(int, const struct sigaction*, struct sigaction*);

napi_status __wrap_napi_call_function(napi_env env, napi_value recv, napi_value func, size_t argc,
                                      const napi_value* argv, napi_value* result) {
  return wrap("napi_call_function", nullptr, -1, __real_napi_call_function, env, recv, func, argc,
              argv, result);
}
napi_status __wrap_napi_coerce_to_string(napi_env env, napi_value value, napi_value* result) {
  return wrap("napi_coerce_to_string", nullptr, -1, __real_napi_coerce_to_string, env, value, result);
}
napi_status __wrap_napi_create_error(napi_env env, napi_value code, napi_value msg,
                                     napi_value* result) {
  return wrap("napi_create_error", nullptr, -1, __real_napi_create_error, env, code, msg, result);
}
napi_status __wrap_napi_create_function(napi_env env, const char* name, size_t length,
                                        napi_callback cb, void* data, napi_value* result) {
  return wrap("napi_create_function", name, static_cast<long>(length), __real_napi_create_function,
              env, name, length, cb, data, result);
}
napi_status __wrap_napi_create_int32(napi_env env, int32_t value, napi_value* result) {
  return wrap("napi_create_int32", nullptr, -1, __real_napi_create_int32, env, value, result);
}
napi_status __wrap_napi_create_reference(napi_env env, napi_value value, uint32_t count,
                                         napi_ref* result) {
  napi_status status = wrap("napi_create_reference", nullptr, -1, __real_napi_create_reference, env,
                            value, count, result);
  if (status == napi_ok) ++live_references;
  return status;
}
napi_status __wrap_napi_create_string_utf8(napi_env env, const char* str, size_t length,
                                           napi_value* result) {
  return wrap("napi_create_string_utf8", nullptr, -1, __real_napi_create_string_utf8, env, str,
              length, result);
}
napi_status __wrap_napi_delete_reference(napi_env env, napi_ref ref) {
  napi_status status =
      wrap("napi_delete_reference", nullptr, -1, __real_napi_delete_reference, env, ref);
  if (status == napi_ok) --live_references;
  return status;
}
napi_status __wrap_napi_get_and_clear_last_exception(napi_env env, napi_value* result) {
  return wrap("napi_get_and_clear_last_exception", nullptr, -1,
              __real_napi_get_and_clear_last_exception, env, result);
}
napi_status __wrap_napi_get_array_length(napi_env env, napi_value value, uint32_t* result) {
  return wrap("napi_get_array_length", nullptr, -1, __real_napi_get_array_length, env, value, result);
}
napi_status __wrap_napi_get_cb_info(napi_env env, napi_callback_info info, size_t* argc,
                                    napi_value* argv, napi_value* self, void** data) {
  return wrap("napi_get_cb_info", nullptr, -1, __real_napi_get_cb_info, env, info, argc, argv, self,
              data);
}
napi_status __wrap_napi_get_element(napi_env env, napi_value object, uint32_t index,
                                    napi_value* result) {
  return wrap("napi_get_element", nullptr, static_cast<long>(index), __real_napi_get_element, env,
              object, index, result);
}
napi_status __wrap_napi_get_global(napi_env env, napi_value* result) {
  return wrap("napi_get_global", nullptr, -1, __real_napi_get_global, env, result);
}
napi_status __wrap_napi_get_named_property(napi_env env, napi_value object, const char* name,
                                           napi_value* result) {
  return wrap("napi_get_named_property", name, -1, __real_napi_get_named_property, env, object, name,
              result);
}
napi_status __wrap_napi_get_reference_value(napi_env env, napi_ref ref, napi_value* result) {
  return wrap("napi_get_reference_value", nullptr, -1, __real_napi_get_reference_value, env, ref,
              result);
}
napi_status __wrap_napi_get_undefined(napi_env env, napi_value* result) {
  return wrap("napi_get_undefined", nullptr, -1, __real_napi_get_undefined, env, result);
}
napi_status __wrap_napi_get_value_double(napi_env env, napi_value value, double* result) {
  return wrap("napi_get_value_double", nullptr, -1, __real_napi_get_value_double, env, value, result);
}
napi_status __wrap_napi_get_value_string_utf8(napi_env env, napi_value value, char* buf,
                                              size_t bufsize, size_t* result) {
  return wrap("napi_get_value_string_utf8", nullptr, -1, __real_napi_get_value_string_utf8, env,
              value, buf, bufsize, result);
}
napi_status __wrap_napi_is_array(napi_env env, napi_value value, bool* result) {
  return wrap("napi_is_array", nullptr, -1, __real_napi_is_array, env, value, result);
}
napi_status __wrap_napi_is_error(napi_env env, napi_value value, bool* result) {
  return wrap("napi_is_error", nullptr, -1, __real_napi_is_error, env, value, result);
}
napi_status __wrap_napi_is_exception_pending(napi_env env, bool* result) {
  return wrap("napi_is_exception_pending", nullptr, -1, __real_napi_is_exception_pending, env,
              result);
}
napi_status __wrap_napi_set_named_property(napi_env env, napi_value object, const char* name,
                                           napi_value value) {
  napi_status status = wrap("napi_set_named_property", name, -1, __real_napi_set_named_property, env,
                            object, name, value);
  if (status == napi_ok && std::strcmp(name, "execvp") == 0 &&
      std::getenv("HANDOVER_COUNT_ALLOCATIONS") != nullptr) {
    napi_value counter = nullptr;
    if (__real_napi_create_function(env, "liveAllocations", NAPI_AUTO_LENGTH, live_allocations,
                                    nullptr, &counter) == napi_ok)
      __real_napi_set_named_property(env, object, "liveAllocations", counter);
  }
  return status;
}
napi_status __wrap_napi_throw(napi_env env, napi_value error) {
  return wrap("napi_throw", nullptr, -1, __real_napi_throw, env, error);
}
napi_status __wrap_napi_typeof(napi_env env, napi_value value, napi_valuetype* result) {
  return wrap("napi_typeof", nullptr, -1, __real_napi_typeof, env, value, result);
}
napi_status __wrap_napi_get_last_error_info(napi_env env, const napi_extended_error_info** result) {
  return wrap("napi_get_last_error_info", nullptr, -1, __real_napi_get_last_error_info, env, result);
}

void* __wrap_malloc(size_t size) {
  if (fault_for("malloc") != nullptr) return nullptr;
  void* block = __real_malloc(size);
  count_block(block, 1);
  return block;
}
void* __wrap_realloc(void* block, size_t size) {
  if (fault_for("realloc") != nullptr) return nullptr;
  long before = block == nullptr ? 0 : static_cast<long>(malloc_usable_size(block));
  void* moved = __real_realloc(block, size);
  if (moved == nullptr) return nullptr;
  if (block == nullptr) ++live_blocks, ++blocks_made;
  live_bytes += static_cast<long>(malloc_usable_size(moved)) - before;
  return moved;
}
void __wrap_free(void* block) {
  count_block(block, -1);
  __real_free(block);
}

// Every command the module uses takes an int or nothing; passing a long on
// covers both.
int __wrap_fcntl(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  long argument = va_arg(rest, long);
  va_end(rest);
  trace("fcntl", nullptr, fd);
  return __real_fcntl(fd, command, argument);
}
int __wrap_sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  trace("sigaction", nullptr, signal);
  return __real_sigaction(signal, action, old);
}

}  // extern "C"
