/*
 * Publishes releases over HTTP in two steps: a client with a token reads the manifest and has
 * paths signed, then fetches the signed addresses without a token. The manifest, signing and
 * download handlers look releases up in the server's ReleaseStore, which add_install_routes()
 * empties and refills before it registers them. The signer and the download handler both build the
 * signature with signature(), so its inputs must stay the same on both sides. A download shares
 * ownership of its release or open file, so replacing a release does not disturb a body that is
 * being sent.
 */
#include "install_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/ascii_case.h"
#include "platform/sha256.h"

namespace devserver {
namespace {

using Json = nlohmann::ordered_json;
constexpr size_t kPiece = 64 * 1024;
constexpr int64_t kLifetimeSeconds = 3600;

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Letters, digits and "-._~" pass through and other bytes become %XX, so a space (0x20) turns into
// "%20". The item path keeps its slashes; slug and platform do not, because serve_file() splits on
// them.
std::string percent_encode(const std::string& text, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte is unsigned so that c >> 4 stays within 0 to 15; a negative char would index before
  // kHex.
  for (unsigned char c : text) {
    if (bm::ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
        (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Hashes the plain names, not their percent-encoded form, and the expiry as text. A change to any
// of the four values makes the download answer 403.
std::string signature(const std::string& slug, const std::string& platform, const std::string& item,
                      const std::string& exp) {
  return bm::sha256_hex("devserver-sign|" + slug + "|" + platform + "|" + item + "|" + exp);
}

void answer_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

Json manifest_json(const Release& r) {
  Json files = Json::array();
  for (const ReleaseFile& f : r.files) {
    // Each inner pair starts with a string, so the library builds an object here instead of an
    // array of arrays.
    Json e = {{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}};
    // The key is left out when the file carries no delta list, while a list that is present but
    // empty is written as [].
    if (f.deltas) {
      Json deltas = Json::array();
      for (const ReleaseDelta& d : *f.deltas)
        deltas.push_back({{"fromSha256", d.from_sha256},
                          {"patchUrl", d.patch_url},
                          {"patchSize", d.patch_size}});
      e["deltas"] = std::move(deltas);
    }
    files.push_back(std::move(e));
  }
  return {{"game", r.slug},
          {"version", r.version},
          {"platform", r.platform},
          {"distribution", r.distribution},
          {"files", std::move(files)}};
}

// Looks only at names. A listed file that cannot be opened on disk still gets an address, and its
// download then answers 404.
bool signable(const Release& r, const std::string& item) {
  if (r.blobs.count(item)) return true;
  return std::any_of(r.files.begin(), r.files.end(),
                     [&](const ReleaseFile& f) { return f.path == item; });
}

// The bytes behind a signed address: in memory (shared with the release), or
// read from a file opened once per answer.
struct Source {
  std::shared_ptr<const std::string> bytes;
  // Source is copied into the content provider, so the descriptor is shared and closes with the
  // last copy.
  std::shared_ptr<const int> fd;
  uint64_t size = 0;

  // Fills `out` with up to `len` bytes and may return fewer; send_body() then goes on from the new
  // offset. A read error or an end of file before the first byte gives false, which breaks the
  // answer off. `at` must not lie past the end of in-memory bytes, or assign() throws.
  bool read(uint64_t at, size_t len, std::string& out) const {
    if (bytes) {
      out.assign(*bytes, at, len);
      return true;
    }
    out.resize(len);
    // pread takes its own offset, so copies sharing the descriptor do not depend on a common file
    // position.
    ssize_t n = ::pread(*fd, out.data(), len, static_cast<off_t>(at));
    if (n < 0) return false;
    out.resize(static_cast<size_t>(n));
    return n > 0;
  }
};

std::optional<Source> find_source(const std::shared_ptr<const Release>& r,
                                  const std::string& item) {
  // The pointer aims at the string inside the release but owns the whole release, which therefore
  // lives as long as the body needs it.
  if (auto it = r->blobs.find(item); it != r->blobs.end())
    return Source{std::shared_ptr<const std::string>(r, &it->second), {}, it->second.size()};
  for (const ReleaseFile& f : r->files) {
    if (f.path != item) continue;
    if (f.disk.empty())
      return Source{std::shared_ptr<const std::string>(r, &f.content), {}, f.content.size()};
    int fd = ::open(f.disk.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return std::nullopt;
    }
    // From here the descriptor closes itself. The size comes from the opened file, not from the
    // size the manifest states.
    std::shared_ptr<const int> owned(new int(fd), [](const int* p) {
      ::close(*p);
      delete p;
    });
    return Source{nullptr, std::move(owned), static_cast<uint64_t>(st.st_size)};
  }
  return std::nullopt;
}

// "bytes=N-" or "bytes=N-M" → N; none for anything else.
std::optional<uint64_t> range_start(const std::string& header) {
  const std::string prefix = "bytes=";
  if (header.rfind(prefix, 0) != 0) return std::nullopt;
  // The end of the range is dropped: in "bytes=100-199" the dash is at 9, the three characters
  // from 6 give 100, and the answer runs to the end of the file. A suffix range such as
  // "bytes=-500" has its dash right after the prefix and gives none.
  size_t dash = header.find('-', prefix.size());
  if (dash == std::string::npos || dash == prefix.size()) return std::nullopt;
  // stoull throws when there is no number or it does not fit 64 bits; both count as no range.
  try {
    return std::stoull(header.substr(prefix.size(), dash - prefix.size()));
  } catch (...) {
    return std::nullopt;
  }
}

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sends `length` bytes of `src` from `start`, shaped by the knob.
void send_body(ReleaseStore& store, const std::string& item, httplib::Response& res, Source src,
               uint64_t start, uint64_t length, DownloadKnob knob) {
  store.body_started(item);
  // A body counts as ended just before its last piece leaves: once that
  // arrives the client may start its next transfer at once.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Both the last piece and the releaser call this, and the shared flag lets only the first call
  // lower the counters. The store is held by reference, so it has to outlive the body.
  auto end = [&store, item, ended] {
    if (!ended->exchange(true)) store.body_ended(item);
  };
  res.set_content_provider(
      length, "application/octet-stream",
      [src, start, length, knob, end, held = std::make_shared<bool>(false)](
          size_t offset, size_t left, httplib::DataSink& sink) {
        // The first piece leaves without delay or hold, so a client sees the body begin before it
        // stalls.
        if (offset > 0 && knob.chunk_delay_ms > 0) pause(knob.chunk_delay_ms);
        // The gate is passed once per body. The flag sits behind a pointer because the lambda's
        // own captures are const.
        if (offset > 0 && knob.hold && !*held) {
          *held = true;
          knob.hold->pass();
        }
        size_t piece = std::min(left, knob.chunk > 0 ? knob.chunk : kPiece);
        bool cut = false;
        // cut_after counts bytes of this body, not file positions, and a negative value means no
        // cut. With 100000 and 64 KiB pieces of a longer body, the first 65536 bytes pass, the
        // second piece shrinks to 34464, and returning false then breaks the connection.
        if (knob.cut_after >= 0 && offset + piece > static_cast<uint64_t>(knob.cut_after)) {
          piece = static_cast<size_t>(knob.cut_after) - std::min<size_t>(offset, knob.cut_after);
          cut = true;
        }
        std::string out;
        if (piece > 0 && !src.read(start + offset, piece, out)) return false;
        // A body that is cut or fails never gets here with its full length, so the releaser counts
        // its end.
        if (!cut && offset + out.size() >= length) end();
        if (!out.empty() && !sink.write(out.data(), out.size())) return false;
        return !cut;
      },
      [end](bool) { end(); });
}

// The order of the checks matters: the signature comes before any lookup, and a redirect before
// take_failure(), so a redirected request uses up no scripted failure.
void serve_file(DevServer& server, const httplib::Request& req, httplib::Response& res) {
  // httplib would apply the Range header on its own; this route answers it itself.
  const_cast<httplib::Request&>(req).ranges.clear();
  std::string rest = req.path.substr(std::string(kFilesPrefix).size());
  // Only the first two slashes split. "moth-tales/pc/lib/a.py" has them at 10 and 13, which leaves
  // "lib/a.py" as the item.
  size_t a = rest.find('/');
  size_t b = a == std::string::npos ? a : rest.find('/', a + 1);
  if (b == std::string::npos) {
    res.status = 404;
    return;
  }
  std::string slug = rest.substr(0, a), platform = rest.substr(a + 1, b - a - 1);
  std::string item = rest.substr(b + 1);
  std::string exp = req.get_param_value("exp");
  bool fresh = !exp.empty() && std::all_of(exp.begin(), exp.end(), ::isdigit) &&
               std::stoll(exp) >= now_seconds();
  if (!fresh || req.get_param_value("sig") != signature(slug, platform, item, exp)) {
    res.status = 403;
    res.set_content("signature refused", "text/plain");
    return;
  }
  ReleaseStore& store = release_store(server);
  std::shared_ptr<const Release> release = store.find(slug, platform);
  std::optional<Source> src = release ? find_source(release, item) : std::nullopt;
  if (!src) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
    return;
  }
  // This is a copy, so a knob changed later affects the next request, not this body.
  DownloadKnob knob = store.knob(item);
  if (!knob.redirect_to.empty()) {
    res.status = 302;
    res.set_header("Location", knob.redirect_to);
    return;
  }
  if (store.take_failure(item)) {
    res.status = knob.fail_status;
    res.set_content("scripted failure", "text/plain");
    return;
  }
  std::optional<uint64_t> from;
  if (req.has_header("Range") && knob.range != DownloadKnob::Range::kIgnore)
    from = range_start(req.get_header_value("Range"));
  if (!from) {
    res.status = 200;
    return send_body(store, item, res, *src, 0, src->size, knob);
  }
  // Refusing here keeps the subtractions below from wrapping under zero. An empty file therefore
  // answers 416 even to "bytes=0-".
  if (*from >= src->size) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(src->size));
    return;
  }
  res.status = 206;
  res.set_header("Content-Range", "bytes " + std::to_string(*from) + "-" +
                                      std::to_string(src->size - 1) + "/" +
                                      std::to_string(src->size));
  // For size 1000 and start 400 the header says 400-999/1000 and 600 bytes follow. With
  // kWrongOffset they are bytes 0 to 599 under that same header, so a client can be tested against
  // a mismatch.
  uint64_t start = knob.range == DownloadKnob::Range::kWrongOffset ? 0 : *from;
  send_body(store, item, res, *src, start, src->size - *from, knob);
}

}  // namespace

std::string signed_address(const std::string& origin, const std::string& slug,
                           const std::string& platform, const std::string& item) {
  std::string exp = std::to_string(now_seconds() + kLifetimeSeconds);
  return origin + kFilesPrefix + percent_encode(slug, false) + "/" +
         percent_encode(platform, false) + "/" + percent_encode(item, true) + "?exp=" + exp +
         "&sig=" + signature(slug, platform, item, exp);
}

void add_install_routes(DevServer& server) {
  const std::string api = kApiPrefix;
  // The reset comes first, since it would discard the files origin and demo releases set below.
  reset_release_store(server);
  // A batch keeps up to 24 downloads in flight; the default pool would queue most.
  server.http().new_task_queue = [] { return new httplib::ThreadPool(64); };
  if (const char* files = std::getenv("DEVSERVER_FILES_ORIGIN"))
    release_store(server).set_files_origin(files);
  add_demo_file_releases(release_store(server));

  server.http().Get(
      api + "/manifest", [&server](const httplib::Request& req, httplib::Response& res) {
        if (!require_token(server, req, res)) return;
        std::shared_ptr<const Release> r = release_store(server).find(req.get_param_value("game"),
                                                              req.get_param_value("platform"));
        if (!r) return answer_json(res, 404, {{"code", "no_release"}, {"message", "No release"}});
        answer_json(res, 200, manifest_json(*r));
      });

  server.http().Post(api + "/sign", [&server](const httplib::Request& req, httplib::Response& res) {
    if (!require_token(server, req, res)) return;
    // Parsing without exceptions turns malformed text into a discarded value, which fails
    // is_object() and answers 400.
    Json body = Json::parse(req.body, nullptr, false);
    // is_object() must be tested first, because indexing an array by name throws. On an object a
    // missing key is inserted as null and then fails its type test.
    if (!body.is_object() || !body["game"].is_string() || !body["platform"].is_string() ||
        !body["paths"].is_array())
      return answer_json(res, 400, {{"code", "bad_request"}, {"message", "Bad request"}});
    ReleaseStore& store = release_store(server);
    std::string slug = body["game"], platform = body["platform"];
    std::shared_ptr<const Release> r = store.find(slug, platform);
    std::string origin = store.files_origin().empty() ? server.origin() : store.files_origin();
    Json urls = Json::object();
    for (const Json& p : body["paths"]) {
      // Paths that cannot be signed are left out, not reported; for an unknown release the answer
      // is 200 with empty urls.
      if (!p.is_string() || !r) continue;
      std::string item = p;
      if (signable(*r, item) && !store.omitted(item))
        urls[item] = signed_address(origin, slug, platform, item);
    }
    answer_json(res, 200,
                {{"urls", std::move(urls)}, {"expiresAt", now_seconds() + kLifetimeSeconds}});
  });

  server.http().Get(std::string(kFilesPrefix) + "(.+)",
                    [&server](const httplib::Request& req, httplib::Response& res) {
                      serve_file(server, req, res);
                    });
}

}  // namespace devserver
