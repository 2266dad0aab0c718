/*
 * Answers POST /bundle with the requested files of a release as one chunked stream of records, and
 * lets a test refuse, slow, cut or alter that answer. The handler notes the request, checks it,
 * finds the release and has build_body() line up the parts; the content provider then reads them
 * piece by piece, so files on disk are never loaded whole. Knobs and recorded request bodies are
 * kept per server in states(), under state_mu. Each request works on its own copy of the knob, so
 * a later change affects only later requests.
 */
#include "bundle_routes.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "releases.h"

namespace devserver {
namespace {

constexpr size_t kPiece = 256 * 1024;

struct BundleState {
  BundleKnob knob;
  std::vector<std::string> bodies;
};

// Guards the map and everything in it. The accessors below copy values in or out under the lock,
// so no reference to an entry escapes it.
std::mutex state_mu;
std::map<const DevServer*, BundleState>& states() {
  static std::map<const DevServer*, BundleState> all;
  return all;
}

// Highest byte first: v = 258 with width 4 gives the bytes 0, 0, 1, 2. Bits above the width are
// dropped.
void put_big_endian(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The body as a list of parts read front to back: bytes in memory, or a span
// of a file on disk.
class BundleBody {
 public:
  void add_bytes(std::string bytes) { parts_.push_back(Part{std::move(bytes), {}, 0}); }
  void add_file(std::filesystem::path disk, uint64_t size) {
    parts_.push_back(Part{{}, std::move(disk), size});
  }

  // Up to `max` next bytes into `out` (replacing its content); empty at the end.
  void read(size_t max, std::string& out) {
    // Fills `out` across part borders. With max 10 and parts of 4 and 20 bytes it takes 4, then 6,
    // and stops with index_ 1 and offset_ 6. The provider relies on this, as it takes a piece
    // shorter than it asked for as the last.
    out.clear();
    while (out.size() < max && index_ < parts_.size()) {
      Part& p = parts_[index_];
      uint64_t length = p.disk.empty() ? p.bytes.size() : p.size;
      size_t take = static_cast<size_t>(std::min<uint64_t>(max - out.size(), length - offset_));
      if (p.disk.empty()) {
        out.append(p.bytes, static_cast<size_t>(offset_), take);
      } else if (!read_disk(p, take, out)) {
        return;
      }
      offset_ += take;
      if (offset_ == length) {
        // An empty part also gets here, with 0 == 0, so it is stepped over. The descriptor must go
        // with its part: read_disk() opens a file only when fd_ is empty, and would otherwise read
        // the next part from the old file.
        ++index_;
        offset_ = 0;
        fd_.reset();
      }
    }
  }

 private:
  struct Part {
    std::string bytes;
    std::filesystem::path disk;
    uint64_t size = 0;
  };
  // unique_ptr needs a pointer, so the descriptor sits in a heap int. It is closed even when the
  // client breaks off midway and the body is dropped.
  struct Close {
    void operator()(int* fd) const {
      ::close(*fd);
      delete fd;
    }
  };

  bool read_disk(const Part& p, size_t take, std::string& out) {
    if (!fd_) {
      int fd = ::open(p.disk.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      fd_.reset(new int(fd));
    }
    size_t at = out.size();
    out.resize(at + take);
    ssize_t n = ::pread(*fd_, out.data() + at, take, static_cast<off_t>(offset_));
    // All or nothing: if the file has shrunk since its size was taken, `out` is cut back to what
    // it held before.
    if (n != static_cast<ssize_t>(take)) {
      out.resize(at);
      return false;
    }
    return true;
  }

  std::vector<Part> parts_;
  size_t index_ = 0;
  uint64_t offset_ = 0;
  std::unique_ptr<int, Close> fd_;
};

// Records follow the order of `paths`, and a path asked for twice is sent twice. Paths that are
// unknown or in leave_out are skipped without an error. The body holds copies of contents and disk
// paths, so it doesn't need `release` afterwards.
std::shared_ptr<BundleBody> build_body(const Release& release,
                                       const std::vector<std::string>& paths,
                                       const BundleKnob& knob) {
  auto body = std::make_shared<BundleBody>();
  std::map<std::string, const ReleaseFile*> by_path;
  for (const ReleaseFile& f : release.files) by_path.emplace(f.path, &f);
  for (const std::string& path : paths) {
    auto it = by_path.find(path);
    if (knob.leave_out.count(path) || it == by_path.end()) continue;
    const ReleaseFile& f = *it->second;
    if (f.disk.empty()) {
      body->add_bytes(bundle_record(path, f.content));
    } else {
      std::error_code ec;
      uint64_t size = std::filesystem::file_size(f.disk, ec);
      // The head announces the length before the content, so one measured size serves both. If it
      // can't be read, the record says 0 and no content follows, which keeps the next record where
      // a reader expects it.
      body->add_bytes(bundle_record_head(path, ec ? 0 : size));
      if (!ec) body->add_file(f.disk, size);
    }
  }
  for (const auto& [name, content] : knob.extra) body->add_bytes(bundle_record(name, content));
  body->add_bytes(bundle_end());
  return body;
}

void answer_error(httplib::Response& res, int status, const char* code) {
  res.status = status;
  res.set_content(nlohmann::json{{"code", code}, {"message", code}}.dump(), "application/json");
}

}  // namespace

void set_bundle_knob(const DevServer& server, BundleKnob knob) {
  std::lock_guard<std::mutex> lock(state_mu);
  states()[&server].knob = std::move(knob);
}

BundleKnob bundle_knob(const DevServer& server) {
  std::lock_guard<std::mutex> lock(state_mu);
  return states()[&server].knob;
}

std::vector<std::string> bundle_request_bodies(const DevServer& server) {
  std::lock_guard<std::mutex> lock(state_mu);
  return states()[&server].bodies;
}

// For the name "a.txt" and size 3: the length 5 in four bytes, the five letters, then 3 in eight
// bytes, 17 bytes in all.
std::string bundle_record_head(std::string_view name, uint64_t size) {
  std::string out;
  put_big_endian(out, name.size(), 4);
  out.append(name);
  put_big_endian(out, size, 8);
  return out;
}

std::string bundle_record(std::string_view name, std::string_view content) {
  std::string out = bundle_record_head(name, content.size());
  out.append(content);
  return out;
}

// The handlers keep a reference to `server`, so it must outlive its HTTP side.
void add_bundle_routes(DevServer& server) {
  {
    std::lock_guard<std::mutex> lock(state_mu);
    states()[&server] = BundleState{};  // a new server may reuse an old one's address
  }
  server.http().Post(std::string(kApiPrefix) + "/bundle", [&server](const httplib::Request& req,
                                                                    httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(state_mu);
      // Recorded before the token check, so refused and malformed requests show up in
      // bundle_request_bodies() too.
      states()[&server].bodies.push_back(req.body);
    }
    if (!require_token(server, req, res)) return;
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    // With exceptions off, bad JSON parses to a discarded value, which is no object. That test
    // must come first, because [] with a key throws on other types; on an object, a missing key
    // reads as null and fails its check.
    if (!body.is_object() || !body["game"].is_string() || !body["platform"].is_string() ||
        !body["paths"].is_array())
      return answer_error(res, 400, "bad_request");
    std::vector<std::string> paths;
    for (const auto& p : body["paths"]) {
      if (p.is_string()) paths.push_back(p.get<std::string>());
    }
    BundleKnob knob = bundle_knob(server);
    if (knob.refuse_status != 0) return answer_error(res, knob.refuse_status, "bundle_refused");
    std::shared_ptr<const Release> release = release_store(server).find(
        body["game"].get<std::string>(), body["platform"].get<std::string>());
    if (!release) return answer_error(res, 404, "no_release");

    std::shared_ptr<BundleBody> stream = build_body(*release, paths, knob);
    // The provider is called repeatedly after this handler has returned, so its count and buffer
    // live in shared pointers, not on the stack.
    auto sent = std::make_shared<uint64_t>(0);
    auto piece = std::make_shared<std::string>();
    res.status = 200;
    res.set_chunked_content_provider(
        "application/octet-stream",
        [&server, stream, sent, piece, knob](size_t, httplib::DataSink& sink) {
          if (*sent > 0 && knob.piece_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(knob.piece_delay_ms));
          size_t max = kPiece;
          bool cut = false;
          // With cut_after 300,000 the first call sends 262,144 bytes and the second 37,856, then
          // cuts. A value of 0 cuts before the first byte; a negative one never does. `sent` can't
          // pass the limit, so the subtraction stays at 0 or above.
          if (knob.cut_after >= 0 && *sent + max >= static_cast<uint64_t>(knob.cut_after)) {
            max = static_cast<size_t>(knob.cut_after - static_cast<int64_t>(*sent));
            cut = true;
          }
          stream->read(max, *piece);
          *sent += piece->size();
          // An empty piece is not written, since a chunk of length zero is what ends a chunked
          // body.
          if (!piece->empty() && !sink.write(piece->data(), piece->size())) return false;
          if (cut && knob.hold) {
            server.hold_until_stopped();
            return false;
          }
          // Returning false ends the answer without its closing chunk, so the client sees a broken
          // transfer. A cut without this flag ends as a complete HTTP body that merely holds too
          // few bytes.
          if (cut && knob.drop_connection) return false;
          // A body of exactly 524,288 bytes goes out as two full pieces; a third call then reads
          // nothing and ends the stream.
          if (cut || piece->size() < max) sink.done();
          return true;
        });
  });
}

}  // namespace devserver
