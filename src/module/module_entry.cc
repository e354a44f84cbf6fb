// The module entry that Node.js looks up, once for each environment (the main
// thread and every worker) that loads the module.
#include <node_api.h>

#include "module/export_table.h"
#include "module/throw_call_error.h"

using handover::call_error;
using handover::export_table;

// Written by hand rather than with NAPI_MODULE: the macros would export a
// second symbol, and the host needs only this one.
extern "C" __attribute__((visibility("default"))) napi_value
napi_register_module_v1(napi_env env, napi_value exports) {
  // Every export is tried, whatever failed before it. Once one failure is
  // thrown, later ones are absorbed by the pending exception, so the loader
  // sees the first.
  for (const handover::export_entry& entry : export_table()) {
    handover::result<napi_value> fn = entry.factory(env);
    if (!fn) {
      handover::throw_call_error(env, std::move(fn.error()));
      continue;
    }
    napi_status status = napi_set_named_property(env, exports, entry.name, *fn);
    if (status != napi_ok) {
      handover::throw_call_error(
          env, call_error(handover::status_from_napi(status),
                          handover::owned_string::concat(
                              {"Failed to register export `", entry.name, "`"})));
    }
  }
  return exports;
}
