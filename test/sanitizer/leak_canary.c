// A Node-API addon that leaks on purpose, built and loaded only by
// scripts/checks/sanitize.sh. Each call of leak() drops a malloc'd block from a frame
// of this addon, called from node and V8 just as the module's own functions
// are. The run must see LeakSanitizer report it: that shows leak detection is
// on in the preloaded runtime, and that the suppressions for node's and V8's
// own allocations do not hide a leak in an addon's frames.
#include <node_api.h>
#include <stdlib.h>
#include <string.h>

static void* volatile last;

__attribute__((noinline)) static void handover_canary_leak(void) {
  char* block = malloc(48);
  memset(block, 'x', 48);
  last = block;
  last = NULL;
}

static napi_value leak(napi_env env, napi_callback_info info) {
  (void)info;
  handover_canary_leak();
  napi_value undefined;
  napi_get_undefined(env, &undefined);
  return undefined;
}

NAPI_MODULE_INIT() {
  napi_value fn;
  napi_create_function(env, "leak", NAPI_AUTO_LENGTH, leak, NULL, &fn);
  napi_set_named_property(env, exports, "leak", fn);
  return exports;
}
