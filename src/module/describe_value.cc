#include "module/describe_value.h"

#include "module/call_error_from_value.h"
#include "module/string_from_value.h"
#include "module/value_type.h"

namespace handover {

namespace {

// The reason of a failed lookup of "JSON" or "stringify".
constexpr std::string_view lookup_failure = "Failed to get a named property";

// A call that user JavaScript may have made throw: on napi_pending_exception
// the thrown value is taken and held, so that it reaches the caller as it was.
std::unexpected<call_error> failure_of_js_call(napi_env env, napi_status status) noexcept {
  if (status == napi_pending_exception)
    return failure(call_error_from_value(env, take_pending_exception(env)));
  return napi_failure(status);
}

}  // namespace

result<owned_string> describe_value(napi_env env, napi_value value) noexcept {
  napi_valuetype reported;
  napi_status status = napi_typeof(env, value, &reported);
  if (status != napi_ok) return napi_failure(status);
  std::int32_t type = held_value_type(reported);
  std::string_view name = value_type_name(type);

  switch (type) {
    case napi_boolean:
    case napi_number: {
      napi_value string = nullptr;
      status = napi_coerce_to_string(env, value, &string);
      if (status != napi_ok) return napi_failure(status);
      result<owned_string> text = utf8_text_of(env, string);
      if (!text) return text;
      return owned_string::concat({name, " ", text->view(), " "});
    }
    case napi_object: {
      result<owned_string> json = json_text_of(env, value);
      if (!json) return json;
      return owned_string::concat({"Object ", json->view()});
    }
    case napi_function: {
      result<owned_string> fname = function_name_of(env, value);
      if (!fname) return fname;
      return owned_string::concat({"function ", fname->empty() ? "anonymous" : fname->view(), "(..) "});
    }
    default:
      return owned_string::copy_of(name);
  }
}

result<owned_string> json_text_of(napi_env env, napi_value value) noexcept {
  // Looked up afresh each time: a script may have replaced JSON or stringify.
  napi_value global = nullptr;
  napi_status status = napi_get_global(env, &global);
  if (status != napi_ok) return napi_failure(status, "Get global object from Env failed");
  // A throwing getter leaves its exception pending; it is not taken here, so
  // it reaches the caller in place of this record.
  napi_value json = nullptr;
  status = napi_get_named_property(env, global, "JSON", &json);
  if (status != napi_ok) return napi_failure(status, lookup_failure);
  napi_value stringify = nullptr;
  status = napi_get_named_property(env, json, "stringify", &stringify);
  if (status != napi_ok) return napi_failure(status, lookup_failure);
  napi_value undefined = nullptr;
  if (napi_get_undefined(env, &undefined) != napi_ok)
    return failure(call_error(call_status::GenericFailure, "Get raw this failed"));

  napi_value args[] = {value};
  napi_value text = nullptr;
  status = napi_call_function(env, undefined, stringify, 1, args, &text);
  if (status != napi_ok) return failure_of_js_call(env, status);
  // Not checked to be a string: undefined (from a toJSON that returns it)
  // fails in the read with an empty reason.
  return utf8_text_of(env, text);
}

result<owned_string> function_name_of(napi_env env, napi_value function) noexcept {
  napi_value name = nullptr;
  napi_status status = napi_get_named_property(env, function, "name", &name);
  if (status != napi_ok) return failure_of_js_call(env, status);
  return utf8_text_of(env, name);
}

}  // namespace handover
