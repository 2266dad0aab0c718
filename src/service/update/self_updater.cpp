/*
 * Finds out whether a newer build is offered, fetches it into a temporary file beside the
 * executable, and renames it into place once its signature and signed comment are accepted.
 * perform_update drives the order: configure parses the key and the running version, check turns
 * the update document into a PendingUpdate, and download_and_install judges the bytes before
 * installing them. TempBuild owns the file on that path, so an early return removes it and leaves
 * the executable as it was. The version is compared twice, first as the document offers it and
 * then as the signed comment states it.
 */
#include "service/update/self_updater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/unique_fd.h"
#include "service/update/signed_release.h"

namespace bm::service::update {
namespace {

Error os_failure(int errnum) { return Err(os_error(errnum)); }

// An answer other than 2xx, as an error text.
Status require_success(const http::Response& response) {
  // The HTTP helper goes first so that its own wording is used for the errors it knows; the range
  // test then catches whatever else lies outside 200 to 299.
  BM_TRY(http::error_for_status(response));
  if (response.status < 200 || response.status > 299)
    return Err("unexpected answer (" + http::status_part(response) + ") for url (" + response.url +
               ")");
  return Ok();
}

// Flushes the directory entry itself, which an fsync of the file does not promise to do after a
// rename.
Status sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  return rc == 0 ? Ok() : os_failure(err);
}

// A new build in a temporary file beside the executable, which takes the
// executable's place only through install(); dropped unused, it is deleted.
class TempBuild {
 public:
  // The file must share the executable's folder, because rename cannot cross file systems. The
  // stat comes first: it supplies the permission bits, and a missing executable fails before a
  // temporary file exists.
  static Result<TempBuild> beside(const std::filesystem::path& executable) {
    struct stat st;
    if (::stat(executable.c_str(), &st) != 0) return os_failure(errno);
    std::filesystem::path dir = executable.parent_path();
    std::string temp = (dir / ("." + executable.filename().string() + ".update-XXXXXX")).string();
    // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    // The mask keeps only the read, write and execute bits; set-user-id, set-group-id and sticky
    // bits are not carried over.
    return TempBuild(executable, std::string(name.data()), fd, st.st_mode & 0777);
  }
  // The source's name must end up empty, or its destructor would delete the file that the new
  // owner still uses. A plain string move would not guarantee that, hence the exchange.
  TempBuild(TempBuild&& o) noexcept
      : executable_(std::move(o.executable_)),
        name_(std::exchange(o.name_, {})),
        fd_(std::move(o.fd_)),
        mode_(o.mode_) {}
  TempBuild(const TempBuild&) = delete;
  TempBuild& operator=(const TempBuild&) = delete;
  TempBuild& operator=(TempBuild&&) = delete;
  ~TempBuild() {
    fd_.reset();
    // An empty name means that the file was installed or moved to another owner, so there is
    // nothing to delete.
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  Status append(std::string_view data) { return write_all(fd_.get(), data.data(), data.size()); }

  // Hands the bytes written to `check` without reading them onto the heap.
  Status check(const std::function<Status(std::string_view)>& judge) const {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return os_failure(errno);
    const size_t size = static_cast<size_t>(st.st_size);
    // mmap rejects a length of zero, so an empty download is judged as an empty view.
    if (size == 0) return judge({});
    // The mapping starts at offset 0 whatever the descriptor's write position is, so no seek is
    // needed after the appends. The view ends with munmap, so `judge` must not keep it.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (map == MAP_FAILED) return os_failure(errno);
    Status verdict = judge(std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return verdict;
  }

  // Takes the executable's place.
  Status install() {
    // `done` holds the first failure, and later steps are skipped except the close, which has to
    // happen either way. Mode and contents are settled before the rename, so the executable's path
    // never names a half-prepared file. The descriptor is given up here, so an object can be
    // installed only once.
    Status done = Ok();
    if (::fchmod(fd_.get(), mode_) != 0) done = os_failure(errno);
    if (done.ok() && ::fsync(fd_.get()) != 0) done = os_failure(errno);
    if (::close(fd_.release()) != 0 && done.ok()) done = os_failure(errno);
    if (done.ok() && ::rename(name_.c_str(), executable_.c_str()) != 0) done = os_failure(errno);
    if (!done.ok()) return done;
    // From here the old temporary name no longer belongs to this object; clearing it keeps the
    // destructor from unlinking it.
    name_.clear();
    // The rename is done; a failed folder sync only weakens crash safety.
    (void)sync_folder(executable_.parent_path());
    return Ok();
  }

 private:
  TempBuild(std::filesystem::path executable, std::string name, int fd, mode_t mode)
      : executable_(std::move(executable)), name_(std::move(name)), fd_(fd), mode_(mode) {}

  std::filesystem::path executable_;
  std::string name_;
  UniqueFd fd_;
  mode_t mode_;
};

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
  // Fields come back in the order listed, so f[0] is the url and f[1] the signature. The signature
  // is optional at this stage so that check() can refuse its absence with a message of its own.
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
  // Syntax errors and field errors meet in one result, so both get the same prefix below.
  Result<Offer> offer = doc.ok() ? read_offer_fields(*doc, target) : std::move(doc).take_error();
  if (!offer.ok()) return Err("invalid update document: " + offer.error());
  return offer;
}

}  // namespace

Result<SelfUpdater> SelfUpdater::configure(UpdaterSettings settings) {
  // The key is parsed before anything else, so a build without a usable key fails before a request
  // is sent.
  BM_ASSIGN_OR_RETURN(MinisignKey key, parse_public_key(settings.pubkey));
  BM_ASSIGN_OR_RETURN(SemVer current, parse_semver(settings.current_version));
  return SelfUpdater(std::move(settings), key, std::move(current));
}

Result<std::optional<PendingUpdate>> SelfUpdater::check() const {
  http::Request ask = http::Request::get(settings_.endpoint);
  ask.max_body = http::kMaxJsonBody;
  BM_ASSIGN_OR_RETURN(http::Response response, http::send(ask));
  // 204 would also pass require_success, but it has no body to parse, so it must be answered
  // first.
  if (response.status == 204) return std::optional<PendingUpdate>();
  BM_TRY(require_success(response));
  BM_ASSIGN_OR_RETURN(Offer offer, read_offer(response.body, settings_.target));
  BM_ASSIGN_OR_RETURN(SemVer offered, parse_semver(offer.version));

  // With 0.8.14 running, 0.8.14 gives 0 and means no update, 0.8.13 gives -1 and is refused, and
  // 0.9.0 gives 1 and goes on. The build is looked at only after this, so an equal version needs
  // no entry for the target.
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
  // Straight to the temporary file: the build is never held in memory.
  BM_ASSIGN_OR_RETURN(TempBuild build, TempBuild::beside(settings_.executable));
  BM_TRY(http::Client().stream(http::Request::get(update.url), &require_success,
                               [&build](std::string_view chunk) { return build.append(chunk); }));
  // The comment is read only after verify_signature succeeds, since until then it is unproven
  // text. A failure in either step returns before install() and drops the temporary file.
  BM_TRY(build.check([&](std::string_view data) -> Status {
    BM_ASSIGN_OR_RETURN(std::string comment, verify_signature(key_, data, update.signature));
    return accept_signed(comment, update);
  }));
  return build.install();
}

Status SelfUpdater::accept_signed(std::string_view trusted_comment,
                                  const PendingUpdate& update) const {
  BM_ASSIGN_OR_RETURN(SignedRelease release, read_signed_release(trusted_comment));
  // This compares text, not precedence: a signed "0.9.0+a" does not match an offered "0.9.0",
  // although compare_semver ranks them equal.
  if (release.version != update.version)
    return Err("update refused: the build is signed as version " + release.version +
               ", not as the offered version " + update.version);
  BM_ASSIGN_OR_RETURN(SemVer version, parse_semver(release.version));
  // Repeats the comparison from check() because a caller can pass in a PendingUpdate that check()
  // never produced.
  if (compare_semver(version, current_) <= 0)
    return Err("update refused: the signed version " + release.version +
               " is not newer than the running version " + settings_.current_version);
  if (release.target != settings_.target)
    return Err("update refused: the build is signed for " + release.target + ", not for " +
               settings_.target);
  return Ok();
}

// Installs the bytes as given, with no signature check; that is left to the caller.
Status replace_executable(const std::filesystem::path& executable, std::string_view data) {
  BM_ASSIGN_OR_RETURN(TempBuild build, TempBuild::beside(executable));
  BM_TRY(build.append(data));
  return build.install();
}

Result<bool> perform_update(const UpdaterSettings& settings, const RestartFn& restart) {
  BM_ASSIGN_OR_RETURN(SelfUpdater updater, SelfUpdater::configure(settings));
  BM_ASSIGN_OR_RETURN(std::optional<PendingUpdate> update, updater.check());
  if (!update) return false;
  BM_TRY(updater.download_and_install(*update));
  // The new build is already in place at this point, so an error from `restart` does not mean that
  // the old executable is still there.
  BM_TRY(restart(settings.executable.string()));
  return true;
}

}  // namespace bm::service::update
