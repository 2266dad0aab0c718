/*
 * Holds one ReleaseStore per server, with its releases, download knobs and transfer counters, and
 * builds the demo releases that fill it. Releases are stored as shared constant objects, so find()
 * hands one out and put() can replace it while a reader still uses the old one. Each store guards
 * its state with its own mutex, and a separate one guards the table of stores.
 */
#include "releases.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "demo_data.h"
#include "platform/ascii_case.h"
#include "platform/sha256.h"

namespace devserver {

ReleaseFile file_from_content(std::string path, std::string content) {
  ReleaseFile f;
  f.path = std::move(path);
  // Size and hash must be taken before the content is moved away.
  f.size = content.size();
  f.sha256 = bm::sha256_hex(content);
  f.content = std::move(content);
  return f;
}

void Gate::open() {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = true;
  opened_.notify_all();
}

void Gate::pass() {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiting_;
  // Returns at once when the gate is already open, and after a minute even if it never opens, so a
  // forgotten gate cannot block a download for good.
  opened_.wait_for(lock, std::chrono::minutes(1), [this] { return open_; });
  --waiting_;
}

int Gate::waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiting_;
}

void ReleaseStore::put(Release release) {
  auto shared = std::make_shared<const Release>(std::move(release));
  std::lock_guard<std::mutex> lock(mu_);
  for (std::shared_ptr<const Release>& r : releases_) {
    // Slug and platform together identify a release; a second put() with the same pair takes the
    // place of the first.
    if (r->slug == shared->slug && r->platform == shared->platform) {
      r = std::move(shared);
      return;
    }
  }
  releases_.push_back(std::move(shared));
}

std::shared_ptr<const Release> ReleaseStore::find(const std::string& slug,
                                                  const std::string& platform) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::shared_ptr<const Release>& r : releases_)
    if (r->slug == slug && r->platform == platform) return r;
  return nullptr;
}

// Returns full copies, file contents included, so the caller can walk them without the lock and
// call set_knob() meanwhile.
std::vector<Release> ReleaseStore::all() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Release> out;
  for (const std::shared_ptr<const Release>& r : releases_) out.push_back(*r);
  return out;
}

void ReleaseStore::omit_from_sign(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  omitted_.insert(path);
}

bool ReleaseStore::omitted(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  return omitted_.count(path) > 0;
}

void ReleaseStore::set_knob(const std::string& path, DownloadKnob knob) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the whole knob, including failures not yet used up.
  knobs_[path] = knob;
}

DownloadKnob ReleaseStore::knob(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = knobs_.find(path);
  return it == knobs_.end() ? DownloadKnob{} : it->second;
}

// Testing and counting down under one lock keeps two parallel requests from taking the same
// failure. With fail_count 2, two requests fail and the third goes through.
bool ReleaseStore::take_failure(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = knobs_.find(path);
  if (it == knobs_.end() || it->second.fail_count <= 0) return false;
  --it->second.fail_count;
  return true;
}

void ReleaseStore::body_started(const std::string& item) {
  std::lock_guard<std::mutex> lock(mu_);
  // The peak is updated as each body starts: after start, start, end, start the current count runs
  // 1, 2, 1, 2 and the peak stays 2.
  max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
  auto& [now, most] = item_flight_[item];
  most = std::max(most, ++now);
}

// Needs exactly one earlier body_started() for the same item, or the counts drop below zero.
void ReleaseStore::body_ended(const std::string& item) {
  std::lock_guard<std::mutex> lock(mu_);
  --in_flight_;
  --item_flight_[item].first;
}

int ReleaseStore::max_in_flight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return max_in_flight_;
}

int ReleaseStore::max_in_flight(const std::string& item) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = item_flight_.find(item);
  return it == item_flight_.end() ? 0 : it->second.second;
}

void ReleaseStore::set_files_origin(std::string origin) {
  std::lock_guard<std::mutex> lock(mu_);
  files_origin_ = std::move(origin);
}

std::string ReleaseStore::files_origin() const {
  std::lock_guard<std::mutex> lock(mu_);
  return files_origin_;
}

namespace {

std::mutex stores_mu;
std::map<const DevServer*, std::unique_ptr<ReleaseStore>> stores;

}  // namespace

// Creates the store on first use. The map holds pointers, so the reference stays valid when other
// servers are added, until reset_release_store() replaces this one.
ReleaseStore& release_store(const DevServer& server) {
  std::lock_guard<std::mutex> lock(stores_mu);
  std::unique_ptr<ReleaseStore>& store = stores[&server];
  if (!store) store = std::make_unique<ReleaseStore>();
  return *store;
}

// Destroys the previous store, so references to it must not be used afterwards. Since the key is
// the server's address, this also clears what an earlier server at the same address left behind.
void reset_release_store(const DevServer& server) {
  std::lock_guard<std::mutex> lock(stores_mu);
  stores[&server] = std::make_unique<ReleaseStore>();
}

namespace {

// "moth-tales" → "MothTales".
std::string camel(const std::string& slug) {
  std::string out;
  bool upper = true;
  for (char c : slug) {
    if (!bm::ascii_alnum(c)) {
      upper = true;
      continue;
    }
    out += upper ? bm::ascii_upper(c) : c;
    upper = false;
  }
  // A slug without a letter or digit would give an empty name.
  return out.empty() ? "Game" : out;
}

}  // namespace

std::string demo_game_script(const std::string& slug) {
  // The shell runs its trap once the current sleep ends, so the script stops with status 0 within
  // about a second.
  return "#!/bin/sh\n"
         "# Demo build of " +
         slug +
         ": runs until it is stopped.\n"
         "echo \"" +
         slug +
         " is running\"\n"
         "trap 'exit 0' TERM INT\n"
         "while :; do sleep 1; done\n";
}

std::string demo_windows_program(const std::string& slug) {
  return "MZ\x90\0 Windows build of " + slug + ": Linux starts the \".sh\" beside it.\n";
}

// Read once, on first use, and kept for the life of the process. A file that cannot be read gives
// a message and empty bytes, and the caller continues with those.
const std::string& demo_pc_program() {
  static const std::string bytes = [] {
    std::ifstream in(BM_DEMO_PC_PROGRAM, std::ios::binary);
    std::string b(std::istreambuf_iterator<char>(in), {});
    if (b.empty())
      std::fprintf(stderr, "devserver: cannot read the demo PC program %s\n", BM_DEMO_PC_PROGRAM);
    return b;
  }();
  return bytes;
}

std::vector<ReleaseFile> demo_launch_files(const std::string& slug, const std::string& platform,
                                           const std::string& exe) {
  // Platforms other than "pc" get a single script under the name of `exe`.
  if (platform != "pc") return {file_from_content(exe, demo_game_script(slug))};
  // `exe` must end in a four-character extension: "MothTales.exe" gives the stem "MothTales", from
  // which the ".sh" and ".py" names and "lib/py3-linux-x86_64/MothTales" follow. A folder in `exe`
  // is kept for all four files.
  const std::string stem = exe.substr(0, exe.size() - 4);
  const std::filesystem::path folder = std::filesystem::path(exe).parent_path();
  const std::string name = std::filesystem::path(stem).filename().string();
  const std::string program = "lib/py3-linux-x86_64/" + name;
  // Paths are built from the launcher's own folder, so it works from any current directory, and
  // "$@" passes the arguments on.
  const std::string launcher =
      "#!/bin/sh\n"
      "# Starts the Linux program of this build.\n"
      "ROOT=$(dirname \"$0\")\n"
      "exec \"$ROOT/" +
      program + "\" -EO \"$ROOT/" + name + ".py\" \"$@\"\n";
  return {
      file_from_content(exe, demo_windows_program(slug)),
      file_from_content(stem + ".sh", launcher),
      file_from_content(stem + ".py",
                        "# The start script of " + slug + ", run by " + program + ".\n"),
      file_from_content((folder / program).string(), demo_pc_program()),
  };
}

std::string demo_exe_name(const std::string& slug) { return camel(slug) + ".exe"; }

void add_demo_file_releases(ReleaseStore& store) {
  for (const DemoGame& game : demo_games()) {
    for (const std::string& platform : game.platforms) {
      if (platform == "android") continue;
      Release r;
      r.slug = game.slug;
      r.platform = platform;
      r.version = game.version;
      // The file is named like a Windows program but holds the shell script, on each platform
      // except "android", which is skipped above.
      r.files.push_back(file_from_content(demo_exe_name(game.slug), demo_game_script(game.slug)));
      store.put(std::move(r));
    }
  }
}

}  // namespace devserver
