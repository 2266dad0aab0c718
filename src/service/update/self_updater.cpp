#include "service/update/self_updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "platform/http.h"
#include "platform/json.h"

namespace bm::service::update {
namespace {

Error os_failure(int errnum) { return Err(os_error(errnum)); }

// An answer other than 2xx, as an error text.
Status require_success(const http::Response& response) {
  BM_TRY(http::error_for_status(response));
  if (response.status < 200 || response.status > 299)
    return Err("unexpected answer (" + http::status_part(response) + ") for url (" + response.url +
               ")");
  return Ok();
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  return rc == 0 ? Ok() : os_failure(err);
}

}  // namespace

Result<SelfUpdater> SelfUpdater::configure(UpdaterSettings settings) {
  BM_ASSIGN_OR_RETURN(MinisignKey key, parse_public_key(settings.pubkey));
  BM_ASSIGN_OR_RETURN(SemVer current, parse_semver(settings.current_version));
  return SelfUpdater(std::move(settings), key, std::move(current));
}

Result<std::optional<PendingUpdate>> SelfUpdater::check() const {
  BM_ASSIGN_OR_RETURN(http::Response response, http::send(http::Request::get(settings_.endpoint)));
  if (response.status == 204) return std::optional<PendingUpdate>();
  BM_TRY(require_success(response));

  Result<json::Value> doc = json::parse(response.body);
  if (!doc.ok()) return Err("invalid update document: " + doc.error());
  Result<json::Fields> top =
      json::read_fields(*doc, "update document", {{"version"}, {"platforms", false}});
  if (!top.ok()) return Err("invalid update document: " + top.error());
  Result<std::string> version = json::read_text(*(*top)[0]);
  if (!version.ok()) return Err("invalid update document: " + version.error());
  BM_ASSIGN_OR_RETURN(SemVer offered, parse_semver(*version));

  int order = compare_semver(offered, current_);
  if (order == 0) return std::optional<PendingUpdate>();
  if (order < 0)
    return Err("update refused: version " + *version + " is older than the running version " +
               settings_.current_version);

  const json::Value* platforms = (*top)[1];
  const json::Value* entry = nullptr;
  if (platforms && platforms->is_object())  // the last of repeated keys counts
    for (const json::Member& m : platforms->as_object())
      if (m.first == settings_.target) entry = &m.second;
  if (!entry) return Err("the update document offers no build for " + settings_.target);
  Result<json::Fields> fields =
      json::read_fields(*entry, "platform entry", {{"url"}, {"signature", false}});
  if (!fields.ok()) return Err("invalid update document: " + fields.error());
  Result<std::string> url = json::read_text(*(*fields)[0]);
  Result<std::string> signature = json::text_or((*fields)[1]);
  if (!url.ok()) return Err("invalid update document: " + url.error());
  if (!signature.ok()) return Err("invalid update document: " + signature.error());
  if (signature->empty()) return Err("the update has no signature");
  std::optional<std::string> signature_file = decode_base64(*signature);
  if (!signature_file) return Err("the update signature is malformed");
  return std::optional<PendingUpdate>(PendingUpdate{*version, *url, *signature_file});
}

Status SelfUpdater::download_and_install(const PendingUpdate& update) const {
  BM_ASSIGN_OR_RETURN(http::Response response, http::send(http::Request::get(update.url)));
  BM_TRY(require_success(response));
  BM_TRY(verify_signature(key_, response.body, update.signature));
  return replace_executable(settings_.executable, response.body);
}

Status replace_executable(const std::filesystem::path& executable, std::string_view data) {
  struct stat st;
  if (::stat(executable.c_str(), &st) != 0) return os_failure(errno);
  std::filesystem::path dir = executable.parent_path();
  std::string temp = (dir / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return os_failure(errno);

  Status written = write_all(fd, data);
  if (written.ok() && ::fchmod(fd, st.st_mode & 0777) != 0) written = os_failure(errno);
  if (written.ok() && ::fsync(fd) != 0) written = os_failure(errno);
  if (::close(fd) != 0 && written.ok()) written = os_failure(errno);
  if (written.ok() && ::rename(name.data(), executable.c_str()) != 0) written = os_failure(errno);
  if (!written.ok()) {
    ::unlink(name.data());
    return written;
  }
  // The rename is done; a failed folder sync only weakens crash safety.
  (void)sync_folder(dir);
  return Ok();
}

Result<bool> perform_update(const UpdaterSettings& settings, const RestartFn& restart) {
  BM_ASSIGN_OR_RETURN(SelfUpdater updater, SelfUpdater::configure(settings));
  BM_ASSIGN_OR_RETURN(std::optional<PendingUpdate> update, updater.check());
  if (!update) return false;
  BM_TRY(updater.download_and_install(*update));
  BM_TRY(restart(settings.executable.string()));
  return true;
}

}  // namespace bm::service::update
