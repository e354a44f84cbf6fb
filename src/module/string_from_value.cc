#include "module/string_from_value.h"

#include "module/describe_value.h"
#include "module/utf8.h"

namespace handover {

namespace {

// Both conversion messages end with this.
constexpr std::string_view target_phrase = "` to a UTF-8 string";

// The failed read of value with status: describing the value may itself fail
// (user JavaScript runs for objects and functions), and that failure then
// stands in for the conversion message.
std::unexpected<call_error> conversion_failure(napi_env env, napi_value value, napi_status status,
                                               std::string_view message_start) noexcept {
  result<owned_string> description = describe_value(env, value);
  if (!description) return failure(std::move(description.error()));
  return failure(call_error(status_from_napi(status),
                            owned_string::concat({message_start, description->view(), target_phrase})));
}

// Length query and copy, the two reads that both conversions share. The
// failure carries the status and which of the two reads failed.
struct read_failure {
  napi_status status;
  bool in_copy;
};

std::expected<owned_string, read_failure> read_string(napi_env env, napi_value value) noexcept {
  std::size_t length = 0;
  napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return std::unexpected(read_failure{status, false});
  // One byte more for the NUL that Node-API writes.
  owned_string text = owned_string::with_capacity(length + 1);
  std::size_t written = 0;
  status = napi_get_value_string_utf8(env, value, text.data(), length + 1, &written);
  if (status != napi_ok) return std::unexpected(read_failure{status, true});
  text.set_size(written);
  return text;
}

}  // namespace

result<owned_string> string_from_value(napi_env env, napi_value value) noexcept {
  auto text = read_string(env, value);
  if (text) return std::move(*text);
  return conversion_failure(env, value, text.error().status,
                            text.error().in_copy ? "Failed to convert napi `"
                                                 : "Failed to convert JavaScript value `");
}

result<owned_string> utf8_text_of(napi_env env, napi_value string) noexcept {
  auto text = read_string(env, string);
  if (!text) return napi_failure(text.error().status);
  if (std::optional<utf8_error> error = validate_utf8(text->view()))
    return failure(call_error(call_status::InvalidArg,
                              owned_string::concat({"Failed to read utf8 string, ",
                                                    utf8_error_text(*error).view()})));
  return std::move(*text);
}

}  // namespace handover
