/*
 * Carries one install from the request to a finished folder. install_game creates the folder,
 * fetches the manifest and hands both to the mode chosen by mode_for, whose version or error it
 * returns unchanged. If the folder, the client or the manifest fails, no mode runs.
 */
#include "engine/install_driver.h"

#include <memory>

#include "engine/install_archive.h"
#include "engine/install_file.h"
#include "engine/sync_install.h"
#include "library/pc_exec_bits.h"
#include "platform/fs.h"
#include "service/client.h"

namespace bm::engine {

json::Value progress_event_to_json(const ProgressEvent& e) {
  json::Value o = json::Value::object();
  o.add("slug", e.slug);
  o.add("platform", e.platform);
  o.add("done", e.done);
  o.add("total", e.total);
  o.add("label", e.label);
  return o;
}

// An unknown text is no error: "File" or an empty string gets the file-set mode.
InstallMode mode_for(const std::string& distribution) {
  if (distribution == "file") return &install_file;
  if (distribution == "archive") return &install_archive;
  return &install_sync;
}

Result<std::string> install_game(const InstallRequest& request, const CancelFlag& cancel,
                                 const ProgressFn& progress) {
  const std::filesystem::path folder(request.install_dir);
  BM_TRY(create_folders(folder));
  BM_ASSIGN_OR_RETURN(std::unique_ptr<DownloadClient> client, DownloadClient::create());
  http::Request ask =
      service::get(request.service_base, "/manifest",
                   {{"game", request.slug}, {"platform", request.platform}}, &request.token);
  // Lets a cancel end a manifest request that is still waiting for its answer.
  ask.cancel = &cancel;
  BM_ASSIGN_OR_RETURN(Manifest manifest, service::fetch<Manifest>(ask, read_manifest));
  InstallJob job{manifest,         folder,        request.slug,
                 request.platform, request.token, request.service_base,
                 *client,          cancel,        progress};
  // Kept instead of returned at once, because the execute bits are restored after a failed or
  // cancelled mode too.
  Result<std::string> version = mode_for(manifest.distribution)(job);
  // Every road gives a program its execute bits as it lands; a file found
  // already in place with the release's content was never landed by this run.
  if (request.platform == "pc") library::restore_pc_exec_bits(folder);
  return version;
}

}  // namespace bm::engine
