// Release data of the local publisher service: what "{}/manifest" describes,
// what "{}/sign" signs and what the signed download addresses serve.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dev_server.h"

namespace devserver {

struct ReleaseDelta {
  std::string from_sha256;
  std::string patch_url;  // a blob key of the same release
  uint64_t patch_size = 0;
};

struct ReleaseFile {
  std::string path;            // as the manifest lists it
  uint64_t size = 0;           // as the manifest states it
  std::string sha256;          // as the manifest states it (a test may state a wrong one)
  std::string content;         // served bytes, unless `disk` is set
  std::filesystem::path disk;  // served from this file instead
  std::optional<std::vector<ReleaseDelta>> deltas;
};

// A file whose size and digest are those of `content`.
ReleaseFile file_from_content(std::string path, std::string content);

struct Release {
  std::string slug;
  std::string platform = "pc";
  std::string version;
  std::string distribution = "file";
  std::vector<ReleaseFile> files;
  // Signable items that are not files of the release (patch keys) → bytes.
  std::map<std::string, std::string> blobs;
};

// A point where download bodies wait until a test lets them go, so that the
// test knows those transfers are in flight and cannot end on their own.
class Gate {
 public:
  // Lets every body through, those waiting and those still to come.
  void open();
  // Waits until the gate opens; after a minute it lets the body go anyway, so
  // that a gate a test left closed never keeps a server from stopping.
  void pass();
  // Bodies waiting at the gate now.
  int waiting() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
  int waiting_ = 0;
};

// How the signed address of one path answers, for tests.
struct DownloadKnob {
  enum class Range { kHonour, kIgnore, kWrongOffset };
  int fail_status = 0;     // answer this status ...
  int fail_count = 0;      // ... to this many requests
  size_t chunk = 0;        // body in pieces of this size (0: one piece) ...
  int chunk_delay_ms = 0;  // ... with this pause before each piece after the first
  int64_t cut_after = -1;  // drop the connection after this many body bytes
  // After the first piece, wait at this gate.
  std::shared_ptr<Gate> hold = nullptr;
  Range range = Range::kHonour;
  std::string redirect_to = "";  // answer 302 with this Location instead
};

class ReleaseStore {
 public:
  // Adds a release or replaces the one of the same slug and platform.
  void put(Release release);
  // Shared, not copied: a large file set is looked up for every request.
  std::shared_ptr<const Release> find(const std::string& slug, const std::string& platform) const;
  std::vector<Release> all() const;

  // Leaves `path` out of every signing answer.
  void omit_from_sign(const std::string& path);
  bool omitted(const std::string& path) const;

  // Knob for the downloads of `path` (a file path or blob key).
  void set_knob(const std::string& path, DownloadKnob knob);
  DownloadKnob knob(const std::string& path) const;
  // Counts one request against the knob's failures; true when it must fail.
  bool take_failure(const std::string& path);

  // Bodies being sent right now, and the most seen at once since the start
  // (in all, and of one item).
  void body_started(const std::string& item);
  void body_ended(const std::string& item);
  int max_in_flight() const;
  int max_in_flight(const std::string& item) const;

  // Signed addresses point at this origin instead of the server's own (a
  // plain file host such as nginx serving "<root>/files/<slug>/<platform>/<path>").
  void set_files_origin(std::string origin);
  std::string files_origin() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const Release>> releases_;
  std::set<std::string> omitted_;
  std::map<std::string, DownloadKnob> knobs_;
  std::string files_origin_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  std::map<std::string, std::pair<int, int>> item_flight_;  // now, most
};

// The release store that belongs to `server` (created on first use).
ReleaseStore& release_store(const DevServer& server);
// Starts `server` with an empty store; add_install_routes does it, so it
// comes before every other group that puts releases.
void reset_release_store(const DevServer& server);

// A small shell script that stands in for a game build, and a "file" release
// of it (named like a game's ".exe") for every demo game and desktop platform.
// Groups that publish other kinds of release for a game replace these.
std::string demo_game_script(const std::string& slug);
void add_demo_file_releases(ReleaseStore& store);

// What stands in for a PC build's Windows program: bytes no Linux machine runs.
std::string demo_windows_program(const std::string& slug);
// The real Linux program of the demo's PC builds (an ELF file built with the
// service); empty, with a message on the standard error, when it cannot be read.
const std::string& demo_pc_program();
// The launch files of a demo build that has room for more than one file. A
// "pc" build has the layout of a Ren'Py PC build: the Windows program, the
// Linux launcher script of the same stem ending in ".sh" beside it, which
// `exec`s lib/py3-linux-x86_64/<stem> (demo_pc_program) with "-EO <stem>.py",
// and that ".py". Other builds carry a shell script as their ".exe". `exe` is
// the ".exe" path.
std::vector<ReleaseFile> demo_launch_files(const std::string& slug, const std::string& platform,
                                           const std::string& exe);
// The ".exe" name the demo releases of `slug` use ("moth-tales" → "MothTales.exe").
std::string demo_exe_name(const std::string& slug);

}  // namespace devserver
