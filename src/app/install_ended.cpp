#include "app/install_ended.h"

namespace bm {

// Built without a record, so its keys stand in alphabetical order.
void emit_install_ended(Shell& shell, const std::string& slug, const std::string& platform,
                        const std::optional<std::string>& install_dir, const Status& outcome) {
  json::Value payload = json::Value::object();
  payload.add("error", outcome.ok() ? json::Value() : json::Value(outcome.error()));
  if (install_dir) payload.add("installDir", *install_dir);
  payload.add("platform", platform);
  payload.add("slug", slug);
  (void)shell.emit(kInstallEndedEvent, payload);
}

}  // namespace bm
