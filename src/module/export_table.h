// The process-wide list of the module's JavaScript functions. Static
// initialisers fill it while the shared object loads; every environment that
// loads the module then reads it in the module entry.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <string_view>

#include "module/call_error.h"

namespace handover {

// Creates an export's JavaScript function in one environment.
using export_factory = result<napi_value> (*)(napi_env env);

struct export_entry {
  const char* name;  // NUL-terminated, static
  export_factory factory;
};

// Appends an entry at the end of the table, creating the table on first use,
// whichever static initialiser runs first. Only static initialisers call it.
void append_export(const char* name, export_factory factory) noexcept;

struct export_list {
  const export_entry* begin() const noexcept { return entries; }
  const export_entry* end() const noexcept { return entries + size; }
  const export_entry* entries;
  std::size_t size;
};

// The table as the static initialisers left it.
[[nodiscard]] export_list export_table() noexcept;

// What both factories do: napi_create_function with the JavaScript name and no
// data pointer, failing with failure_reason and the mapped status.
[[nodiscard]] result<napi_value> make_js_function(napi_env env, std::string_view name,
                                                  napi_callback callback,
                                                  std::string_view failure_reason) noexcept;

}  // namespace handover
