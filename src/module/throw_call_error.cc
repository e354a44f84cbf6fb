#include "module/throw_call_error.h"

#include "module/fatal_stop.h"

namespace handover {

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
  napi_throw(env, exception);
}

}  // namespace handover
