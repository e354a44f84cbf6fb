#include "module/export_table.h"

#include "module/fatal_stop.h"

namespace handover {

namespace {

// Written only by the static initialisers, on the thread that loads the
// shared object, before any module entry runs. A static array rather than a
// heap block: the shared object is unloaded when the last environment that
// loaded it ends (all of them workers), and nothing would free the block.
constexpr std::size_t table_capacity = 8;
export_entry table_entries[table_capacity];
std::size_t table_size = 0;

}  // namespace

void append_export(const char* name, export_factory factory) noexcept {
  if (table_size == table_capacity) fatal_stop("too many exports");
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
