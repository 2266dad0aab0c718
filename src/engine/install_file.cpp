/*
 * Downloads the one file of a release through a signed address and records it. fetch_release_file
 * signs, checks and transfers; install_file calls it for the manifest's first entry and then
 * writes the state file and the marker, so a failed transfer leaves both unwritten.
 */
#include "engine/install_file.h"

#include <optional>
#include <utility>
#include <vector>

#include "engine/download_stream.h"
#include "library/folder_files.h"
#include "platform/safe_path.h"
#include "service/sign.h"

namespace bm::engine {

Result<std::filesystem::path> fetch_release_file(const InstallJob& job, const FileEntry& entry,
                                                 const std::string& unsafe_error) {
  // Joined early to find the partial file's size, but a refusal is returned after the sign answer:
  // an unsafe path is signed and not downloaded.
  std::optional<std::filesystem::path> destination = safe_join(job.folder, entry.path);
  // What a stopped download left is shown from the first moment: it is resumed from.
  job.progress({kLabelDownloading, destination ? partial_bytes(*destination) : 0, entry.size});
  BM_ASSIGN_OR_RETURN(service::SignResp answer,
                      service::sign(job.service_base, job.token, job.slug, job.platform,
                                    {entry.path}, &job.cancel));
  auto url = answer.urls.find(entry.path);
  if (url == answer.urls.end()) return Err("no url");
  if (!destination) return Err(unsafe_error);
  DownloadTask task{url->second, *destination, entry.sha256, 0, [&](uint64_t done) {
                      job.progress({kLabelDownloading, done, entry.size});
                    }};
  task.programs_executable = programs_executable(job);
  BM_TRY(download_task(job.client, std::move(task), job.cancel));
  return *destination;
}

Result<std::string> install_file(const InstallJob& job) {
  if (job.manifest.files.empty()) return Err("file manifest has no entry");
  const FileEntry& entry = job.manifest.files.front();
  BM_TRY(fetch_release_file(job, entry, "unsafe path"));
  // The empty label with done equal to total ends the "Downloading…" display.
  job.progress({"", entry.size, entry.size});

  const std::vector<FileEntry> installed{entry};
  // Written before the marker, so a failure here leaves no new marker without its state file.
  BM_TRY(library::write_state(job.folder, installed));
  BM_TRY(
      library::write_marker_p(job.folder, job.slug, job.manifest.version, job.platform, installed));
  return job.manifest.version;
}

}  // namespace bm::engine
