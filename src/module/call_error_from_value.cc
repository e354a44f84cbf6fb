#include "module/call_error_from_value.h"

#include "module/fatal_stop.h"
#include "module/string_from_value.h"

namespace handover {

napi_value take_pending_exception(napi_env env) noexcept {
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok)
    fatal_stop("napi_get_and_clear_last_exception failed");
  return exception;
}

namespace {

// String(thrown), or empty. When the coercion throws in its turn (a Symbol,
// an object without toString), that exception is cleared: the caller is to
// see the module's Error, not a stray TypeError of the coercion.
owned_string string_form_of(napi_env env, napi_value thrown) noexcept {
  napi_value string = nullptr;
  if (napi_coerce_to_string(env, thrown, &string) == napi_ok) {
    if (result<owned_string> text = utf8_text_of(env, string)) return std::move(*text);
  }
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok)
    fatal_stop("napi_is_exception_pending failed");
  if (pending) static_cast<void>(take_pending_exception(env));
  return {};
}

}  // namespace

call_error call_error_from_value(napi_env env, napi_value thrown) noexcept {
  napi_valuetype type;
  napi_status status = napi_typeof(env, thrown, &type);
  if (status != napi_ok) return call_error(status_from_napi(status), std::string_view());

  held_reference held;
  if (type == napi_object || type == napi_function) {
    napi_ref ref = nullptr;
    status = napi_create_reference(env, thrown, 1, &ref);
    if (status != napi_ok)
      return call_error(status_from_napi(status), "Create Error reference failed");
    held = held_reference(env, ref);
  }
  return call_error(string_form_of(env, thrown), std::move(held));
}

}  // namespace handover
