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
#include "service/update/signed_release.h"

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

Status sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  return rc == 0 ? Ok() : os_failure(err);
}

// What the update document offers this target.
struct Build {
  std::string url;
  std::string signature;  // base64 of the ".minisig" file; empty when absent
};
struct Offer {
  std::string version;
  std::optional<Build> build;
};

Result<Build> read_build(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(json::Fields f,
                      json::read_fields(v, "platform entry", {{"url"}, {"signature", false}}));
  Build b;
  BM_ASSIGN_OR_RETURN(b.url, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(b.signature, json::text_or(f[1]));
  return b;
}

Result<Offer> read_offer_fields(const json::Value& doc, const std::string& target) {
  BM_ASSIGN_OR_RETURN(json::Fields f, json::read_fields(doc, "update document",
                                                        {{"version"}, {"platforms", false}}));
  Offer offer;
  BM_ASSIGN_OR_RETURN(offer.version, json::read_text(*f[0]));
  const json::Value* entry = nullptr;
  if (f[1] && f[1]->is_object())  // the last of repeated keys counts
    for (const json::Member& m : f[1]->as_object())
      if (m.first == target) entry = &m.second;
  if (entry) {
    BM_ASSIGN_OR_RETURN(Build build, read_build(*entry));
    offer.build = std::move(build);
  }
  return offer;
}

Result<Offer> read_offer(std::string_view body, const std::string& target) {
  Result<json::Value> doc = json::parse(body);
  Result<Offer> offer = doc.ok() ? read_offer_fields(*doc, target) : std::move(doc).take_error();
  if (!offer.ok()) return Err("invalid update document: " + offer.error());
  return offer;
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
  BM_ASSIGN_OR_RETURN(Offer offer, read_offer(response.body, settings_.target));
  BM_ASSIGN_OR_RETURN(SemVer offered, parse_semver(offer.version));

  int order = compare_semver(offered, current_);
  if (order == 0) return std::optional<PendingUpdate>();
  if (order < 0)
    return Err("update refused: version " + offer.version + " is older than the running version " +
               settings_.current_version);
  if (!offer.build) return Err("the update document offers no build for " + settings_.target);
  if (offer.build->signature.empty()) return Err("the update has no signature");
  std::optional<std::string> signature_file = decode_base64(offer.build->signature);
  if (!signature_file) return Err("the update signature is malformed");
  return std::optional<PendingUpdate>(
      PendingUpdate{offer.version, offer.build->url, *signature_file});
}

Status SelfUpdater::download_and_install(const PendingUpdate& update) const {
  BM_ASSIGN_OR_RETURN(http::Response response, http::send(http::Request::get(update.url)));
  BM_TRY(require_success(response));
  BM_ASSIGN_OR_RETURN(std::string comment, verify_signature(key_, response.body, update.signature));
  BM_TRY(accept_signed(comment, update));
  return replace_executable(settings_.executable, response.body);
}

Status SelfUpdater::accept_signed(std::string_view trusted_comment,
                                  const PendingUpdate& update) const {
  BM_ASSIGN_OR_RETURN(SignedRelease release, read_signed_release(trusted_comment));
  if (release.version != update.version)
    return Err("update refused: the build is signed as version " + release.version +
               ", not as the offered version " + update.version);
  BM_ASSIGN_OR_RETURN(SemVer version, parse_semver(release.version));
  if (compare_semver(version, current_) <= 0)
    return Err("update refused: the signed version " + release.version +
               " is not newer than the running version " + settings_.current_version);
  if (release.target != settings_.target)
    return Err("update refused: the build is signed for " + release.target + ", not for " +
               settings_.target);
  return Ok();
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

  Status written = write_all(fd, data.data(), data.size());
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
