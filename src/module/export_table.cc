#include "module/export_table.h"

#include "module/allocation.h"

namespace handover {

namespace {

// Written only by the static initialisers, on the thread that loads the
// shared object, before any module entry runs; never freed, as the table
// lives as long as the process.
export_entry* table_entries = nullptr;
std::size_t table_size = 0;

}  // namespace

void append_export(const char* name, export_factory factory) noexcept {
  table_entries = static_cast<export_entry*>(
      reallocate(table_entries, (table_size + 1) * sizeof(export_entry)));
  table_entries[table_size++] = {name, factory};
}

export_list export_table() noexcept { return {table_entries, table_size}; }

result<napi_value> make_js_function(napi_env env, std::string_view name, napi_callback callback,
                                    std::string_view failure_reason) noexcept {
  napi_value fn = nullptr;
  napi_status status = napi_create_function(env, name.data(), name.size(), callback, nullptr, &fn);
  if (status != napi_ok) return napi_failure(status, failure_reason);
  return fn;
}

}  // namespace handover
