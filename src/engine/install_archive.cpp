#include "engine/install_archive.h"

#include <system_error>
#include <vector>

#include "engine/install_file.h"
#include "engine/zip/zip_archive.h"
#include "engine/zip/zip_extract.h"
#include "library/folder_files.h"
#include "library/folder_walk.h"
#include "library/hashing.h"

namespace bm::engine {

namespace {

// What the folder holds after the extraction, with digests so that verifying the install
// means something. A failed listing records no files; a failed hashing records the listing
// with empty digests, as though nothing had been hashed.
std::vector<FileEntry> installed_files(const std::filesystem::path& folder) {
  Result<std::vector<FileEntry>> listed = library::scan_folder_files(folder);
  if (!listed.ok()) return {};
  Result<std::vector<FileEntry>> hashed = library::hash_files(folder, *listed, [](size_t) {});
  return hashed.ok() ? std::move(hashed).value() : std::move(listed).value();
}

}  // namespace

Result<std::string> install_archive(const InstallJob& job) {
  if (job.manifest.files.empty()) return Err("archive manifest has no file");
  const FileEntry& entry = job.manifest.files.front();
  BM_ASSIGN_OR_RETURN(std::filesystem::path archive_path,
                      fetch_release_file(job, entry, "unsafe archive path " + entry.path));
  job.progress({kLabelExtracting, entry.size, entry.size});

  {
    BM_ASSIGN_OR_RETURN(zip::Archive archive, zip::Archive::open(archive_path.string()));
    zip::ExtractOptions options;
    options.programs_executable = programs_executable(job);
    BM_TRY(zip::extract_all(archive, job.folder.string(), options));
    // A member may have taken the archive's name: only the archive itself is deleted.
    std::error_code ignored;
    if (archive.is_at(archive_path.string())) std::filesystem::remove(archive_path, ignored);
  }
  if (job.platform == "mac") library::restore_mac_exec_bits(job.folder);

  const std::vector<FileEntry> installed = installed_files(job.folder);
  BM_TRY(library::write_state(job.folder, installed));
  BM_TRY(
      library::write_marker_p(job.folder, job.slug, job.manifest.version, job.platform, installed));
  return job.manifest.version;
}

}  // namespace bm::engine
