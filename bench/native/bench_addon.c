// Bench-only addon: the floors that the module's figures are measured
// against. Never shipped and never loaded by the tests.
//
//   prepareExec(path)  copy path and build argv {path, <time slot>, NULL};
//                      make fds 0-2 inheritable and blocking, as node may
//                      have left them close-on-exec or non-blocking
//   execPrepared()     read CLOCK_MONOTONIC into the slot, then execve(2)
//   empty()            a Node-API function that does nothing
//   fcntlLoop(fd, n)   n rounds of fcntl(F_GETFD) + fcntl(F_SETFD, 0) in C;
//                      gives the elapsed nanoseconds
//   readList(array)    the least Node-API work to copy an array of strings
//                      out as NUL-terminated bytes: per element one
//                      napi_get_element and (mostly) one
//                      napi_get_value_string_utf8 into one growing buffer;
//                      gives the bytes copied
//   closeOnExecInherited()
//                      mark close-on-exec every descriptor above 2 that the
//                      process inherited open across exec; gives how many
#define NAPI_VERSION 8
#include <node_api.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static char* exec_path;
static char time_slot[32];
static char* exec_argv[3];

static long long monotonic_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static napi_value throw_text(napi_env env, const char* text) {
  napi_throw_error(env, NULL, text);
  return NULL;
}

static napi_value prepare_exec(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  size_t length = 0;
  if (napi_get_cb_info(env, info, &argc, argv, NULL, NULL) != napi_ok || argc < 1 ||
      napi_get_value_string_utf8(env, argv[0], NULL, 0, &length) != napi_ok)
    return throw_text(env, "prepareExec(path): path must be a string");
  free(exec_path);
  exec_path = malloc(length + 1);
  if (exec_path == NULL) return throw_text(env, "out of memory");
  napi_get_value_string_utf8(env, argv[0], exec_path, length + 1, &length);
  exec_argv[0] = exec_path;
  exec_argv[1] = time_slot;
  exec_argv[2] = NULL;
  for (int fd = 0; fd < 3; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return NULL;
}

static napi_value exec_prepared(napi_env env, napi_callback_info info) {
  (void)info;
  if (exec_path == NULL) return throw_text(env, "prepareExec was not called");
  // Decimal digits by hand: nothing but the clock read sits before execve.
  long long ns = monotonic_ns();
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + ns % 10);
    ns /= 10;
  } while (ns != 0);
  for (int i = 0; i < n; ++i) time_slot[i] = digits[n - 1 - i];
  time_slot[n] = '\0';
  execve(exec_path, exec_argv, environ);
  return throw_text(env, strerror(errno));
}

static napi_value empty(napi_env env, napi_callback_info info) {
  (void)env;
  (void)info;
  return NULL;
}

static napi_value fcntl_loop(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  int32_t fd = -1;
  int64_t rounds = 0;
  if (napi_get_cb_info(env, info, &argc, argv, NULL, NULL) != napi_ok || argc < 2 ||
      napi_get_value_int32(env, argv[0], &fd) != napi_ok ||
      napi_get_value_int64(env, argv[1], &rounds) != napi_ok)
    return throw_text(env, "fcntlLoop(fd, rounds): two numbers");
  long long start = monotonic_ns();
  for (int64_t i = 0; i < rounds; ++i) {
    if (fcntl(fd, F_GETFD) == -1 || fcntl(fd, F_SETFD, 0) == -1)
      return throw_text(env, strerror(errno));
  }
  long long elapsed = monotonic_ns() - start;
  napi_value result;
  napi_create_double(env, (double)elapsed, &result);
  return result;
}

static char* arena;
static size_t arena_capacity;

static int reserve_arena(size_t capacity) {
  if (capacity <= arena_capacity) return 1;
  size_t grown = arena_capacity == 0 ? 1 << 16 : arena_capacity;
  while (grown < capacity) grown *= 2;
  char* moved = realloc(arena, grown);
  if (moved == NULL) return 0;
  arena = moved;
  arena_capacity = grown;
  return 1;
}

static napi_value read_list(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  uint32_t length = 0;
  if (napi_get_cb_info(env, info, &argc, argv, NULL, NULL) != napi_ok || argc < 1 ||
      napi_get_array_length(env, argv[0], &length) != napi_ok)
    return throw_text(env, "readList(array): an array");
  size_t used = 0;
  for (uint32_t i = 0; i < length; ++i) {
    napi_value element;
    size_t written = 0;
    if (napi_get_element(env, argv[0], i, &element) != napi_ok) return throw_text(env, "element");
    if (!reserve_arena(used + 256)) return throw_text(env, "out of memory");
    size_t room = arena_capacity - used;
    if (napi_get_value_string_utf8(env, element, arena + used, room, &written) != napi_ok)
      return throw_text(env, "not a string");
    if (written + 1 == room) {  // may have been cut short: measure, then copy again
      size_t needed = 0;
      napi_get_value_string_utf8(env, element, NULL, 0, &needed);
      if (!reserve_arena(used + needed + 1)) return throw_text(env, "out of memory");
      napi_get_value_string_utf8(env, element, arena + used, needed + 1, &written);
    }
    used += written + 1;
  }
  napi_value result;
  napi_create_double(env, (double)used, &result);
  return result;
}

static napi_value close_on_exec_inherited(napi_env env, napi_callback_info info) {
  (void)info;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return throw_text(env, strerror(errno));
  int marked = 0;
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    int fd = atoi(entry->d_name);
    if (fd < 3 || fd == dirfd(dir)) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0) ++marked;
  }
  closedir(dir);
  napi_value result;
  napi_create_int32(env, marked, &result);
  return result;
}

static void define(napi_env env, napi_value exports, const char* name, napi_callback cb) {
  napi_value fn;
  napi_create_function(env, name, NAPI_AUTO_LENGTH, cb, NULL, &fn);
  napi_set_named_property(env, exports, name, fn);
}

NAPI_MODULE_INIT() {
  define(env, exports, "prepareExec", prepare_exec);
  define(env, exports, "execPrepared", exec_prepared);
  define(env, exports, "empty", empty);
  define(env, exports, "fcntlLoop", fcntl_loop);
  define(env, exports, "readList", read_list);
  define(env, exports, "closeOnExecInherited", close_on_exec_inherited);
  return exports;
}
