#include "module/throw_call_error.h"

#include "module/fatal_stop.h"

namespace handover {

namespace {

// Sets errno (negated), syscall and, when the call took one, path on error, as
// Node's own system errors have them. A property whose value cannot be made
// or set is left out, and the others are still set. Gives whether all were.
bool attach_system_call(napi_env env, napi_value error, const system_call& call) noexcept {
  napi_value value = nullptr;
  // made: the status of the call that made value.
  auto set = [env, error, &value](const char* key, napi_status made) {
    return made == napi_ok && napi_set_named_property(env, error, key, value) == napi_ok;
  };
  bool all = set("errno", napi_create_int32(env, -call.error_number, &value));
  all &= set("syscall", napi_create_string_utf8(env, call.name.data(), call.name.size(), &value));
  if (call.has_path) {
    const char* path = call.path.data() == nullptr ? "" : call.path.data();
    all &= set("path", napi_create_string_utf8(env, path, call.path.size(), &value));
  }
  return all;
}

}  // namespace

void throw_call_error(napi_env env, call_error error) noexcept {
  // The failed call saw an exception pending; it is still pending and reaches
  // the caller as it is.
  if (error.status() == call_status::PendingException) return;

  // An exception thrown by user code while the module ran wins over the
  // record that its failure left.
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok)
    fatal_stop("napi_is_exception_pending failed");
  if (pending) {
    napi_value exception;
    if (napi_get_and_clear_last_exception(env, &exception) != napi_ok)
      fatal_stop("napi_get_and_clear_last_exception failed");
    napi_throw(env, exception);
    return;
  }

  // The statuses of the calls below are not inspected: there is nothing left
  // to report a failure to.
  if (error.held()) {
    napi_ref ref = error.held().release();
    napi_value held = nullptr;
    napi_get_reference_value(env, ref, &held);
    napi_delete_reference(env, ref);
    // The handle stays valid without the reference: it lives in the handle
    // scope of the current call.
    bool is_error = false;
    napi_is_error(env, held, &is_error);
    if (is_error) {
      napi_throw(env, held);
      return;
    }
  }

  std::string_view name = status_name(error.status());
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value exception = nullptr;
  napi_create_string_utf8(env, name.data(), name.size(), &code);
  napi_create_string_utf8(env, error.reason().data() == nullptr ? "" : error.reason().data(),
                          error.reason().size(), &message);
  napi_create_error(env, code, message, &exception);
  if (const system_call* call = error.failed_call(); call != nullptr && exception != nullptr) {
    // Setting a property can run a setter of the user's, which may throw;
    // that exception then wins, as any other does.
    if (!attach_system_call(env, exception, *call)) {
      bool thrown = false;
      if (napi_is_exception_pending(env, &thrown) != napi_ok)
        fatal_stop("napi_is_exception_pending failed");
      if (thrown) return;
    }
  }
  napi_throw(env, exception);
}

}  // namespace handover
