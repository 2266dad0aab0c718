#include "soak.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "devserver/archive_releases.h"
#include "devserver/bundle_routes.h"
#include "devserver/dev_server.h"
#include "devserver/fileset_releases.h"
#include "devserver/install_routes.h"
#include "devserver/releases.h"
#include "library/folder_files.h"
#include "library/hashing.h"
#include "library/install_index.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/percent_decode.h"
#include "platform/sha256.h"
#include "tally.h"

namespace soak {
namespace {

namespace fs = std::filesystem;
using bm::library::InstallRecord;
using devserver::Release;
using devserver::ReleaseFile;

constexpr char kToken[] = "soak";
constexpr char kPlatform[] = "pc";
constexpr char kRetagged[] = "9.9.9-retagged";
constexpr char kExe[] = "SoakGame.exe";
// Records of other games in the index; they make its writes take a moment.
constexpr int kOtherRecords = 200;
// Faults printed per mode; the rest are only counted.
constexpr size_t kFaultsShown = 5;

using devserver::edited;
using devserver::noise;

// A file set: many small files, some medium ones, a few large ones.
std::vector<ReleaseFile> file_set(uint64_t seed, int small, int medium, int large) {
  std::vector<ReleaseFile> files;
  std::mt19937_64 gen(seed);
  files.push_back(devserver::file_from_content(kExe, "#!/bin/sh\necho soak\n"));
  for (int i = 0; i < small; ++i)
    files.push_back(devserver::file_from_content(
        "game/d" + std::to_string(i % 17) + "/s" + std::to_string(i) + ".rpyc",
        noise(1024 + gen() % (31 * 1024), seed + i)));
  for (int i = 0; i < medium; ++i)
    files.push_back(
        devserver::file_from_content("game/audio/m" + std::to_string(i) + ".ogg",
                                     noise((64 << 10) + gen() % (192 << 10), seed + 1000 + i)));
  for (int i = 0; i < large; ++i)
    files.push_back(devserver::file_from_content("game/data/pak" + std::to_string(i) + ".pak",
                                                 noise(2 << 20, seed + 2000 + i)));
  return files;
}

Release release_of(std::string slug, std::string version, std::string distribution,
                   std::vector<ReleaseFile> files) {
  Release r;
  r.slug = std::move(slug);
  r.version = std::move(version);
  r.distribution = std::move(distribution);
  r.files = std::move(files);
  return r;
}

// The next version of a file set: large files patched, some small ones changed, some dropped,
// some added.
Release update_of(const Release& old) {
  Release r = old;
  r.version = "2.0";
  std::vector<ReleaseFile> files;
  int n = 0;
  for (const ReleaseFile& f : old.files) {
    ++n;
    if (f.path.ends_with(".pak")) {
      ReleaseFile next = devserver::file_from_content(f.path, edited(f.content, n));
      std::string key = "patches/" + f.path + ".zst";
      r.blobs[key] = devserver::zstd_patch(f.content, next.content);
      next.deltas = {{f.sha256, key, r.blobs[key].size()}};
      files.push_back(std::move(next));
    } else if (n % 19 == 0) {
      continue;  // dropped
    } else if (n % 13 == 0) {
      files.push_back(devserver::file_from_content(f.path, noise(f.content.size() + 7, n)));
    } else {
      files.push_back(f);
    }
  }
  for (int i = 0; i < 5; ++i)
    files.push_back(devserver::file_from_content("game/new/n" + std::to_string(i) + ".rpyc",
                                                 noise(20000 + i, 7000 + i)));
  r.files = std::move(files);
  return r;
}

std::vector<bm::library::FileEntry> entries_of(const Release& r) {
  std::vector<bm::library::FileEntry> out;
  for (const ReleaseFile& f : r.files) {
    bm::library::FileEntry e{f.path, f.size, f.sha256, std::nullopt};
    if (f.deltas) {
      e.deltas.emplace();
      for (const devserver::ReleaseDelta& d : *f.deltas)
        e.deltas->push_back({d.from_sha256, d.patch_url, d.patch_size});
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  bm::Result<std::string> text = bm::read_file(path);
  if (!text.ok()) return std::string();
  return std::move(text).value();
}

std::optional<std::vector<InstallRecord>> parse_index(const std::string& text) {
  bm::Result<bm::json::Value> doc = bm::json::parse(text);
  if (!doc.ok()) return std::nullopt;
  auto list = bm::json::read_list<InstallRecord>(*doc, bm::library::read_install_record);
  if (!list.ok()) return std::nullopt;
  return std::move(list).value();
}

std::optional<bm::library::GameMarker> parse_marker(const std::string& text) {
  bm::Result<bm::json::Value> doc = bm::json::parse(text);
  if (!doc.ok()) return std::nullopt;
  auto m = bm::library::read_game_marker(*doc);
  if (!m.ok()) return std::nullopt;
  return std::move(m).value();
}

bool is_temp_name(const std::string& name) {
  return name.starts_with(".") && name.find(".tmp-") != std::string::npos;
}

// Files below `dir` whose names `pick` accepts.
std::vector<fs::path> files_below(const fs::path& dir,
                                  const std::function<bool(const std::string&)>& pick) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file(ec) && pick(it->path().filename().string())) out.push_back(it->path());
  }
  return out;
}

bool has_digest(const fs::path& path, const std::string& sha256) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  bm::Result<std::string> digest = bm::sha256_file(path);
  return digest.ok() && *digest == sha256;
}

uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  uint64_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

std::string quote(const std::string& s) {
  std::string out;
  bm::json::write_string(out, s);
  return out;
}

// One kind of operation the soak kills: how to lay out its starting point, the
// command, and what may be on disk after a kill and after the run that follows.
struct Scenario {
  std::string mode;
  std::string slug;
  Release target;              // the release installed (the one in the folder for others)
  bool from_template = false;  // start from the game's installed template rather than empty
  // Brings the folder from its start to where the command begins, before every run of the
  // command; answers what went wrong, or "".
  std::function<std::string(std::mt19937_64&)> prepare;
  std::string command;                                         // a command of the table
  std::string args;                                            // its JSON arguments
  std::vector<std::vector<InstallRecord>> index_before_after;  // [0] old, [1] new
  std::optional<std::string> marker_before;  // version of the marker before; none: no marker
  std::optional<std::string> marker_after;   // version after; none: folder gone
  bool install = false;                      // a download mode: count refetched bytes
  // The index's record changes before the marker follows it (retag_version).
  bool marker_lags_record = false;
  // The folder goes before the record does, so a kill may leave the record of a partly deleted
  // folder without its marker, which the next uninstall finishes (uninstall).
  bool record_outlives_folder = false;
  bool archive = false;
  std::vector<devserver::TreeEntry> tree;  // the archive's content
};

class Soak {
 public:
  explicit Soak(const SoakOptions& options) : options_(options), server_(devserver::Options{}) {}

  int run() {
    if (!setup()) return 1;
    // The points are the run's own writes, so a seed draws the same ones again; where writes
    // run in parallel (downloads, checkpoints), what lies on disk at a point may differ.
    std::printf(
        "soak seed %llu, %d kills per mode at write points (--seed %llu draws the same points; "
        "parallel writes may order them differently)\n",
        static_cast<unsigned long long>(options_.seed), options_.kills,
        static_cast<unsigned long long>(options_.seed));
    std::printf("%-30s %6s %5s %8s %9s %12s  %s\n", "mode", "kills", "torn", "mismatch", "resumed",
                "again bytes", "notes");
    std::fflush(stdout);
    bool clean = true;
    for (Scenario& s : scenarios_) {
      if (!wanted(s.mode)) continue;
      clean = soak(s) && clean;
    }
    if (wanted("full disk")) clean = full_disk() && clean;
    server_.stop();
    std::error_code ec;
    if (options_.work_dir.empty()) fs::remove_all(work_, ec);
    return clean ? 0 : 1;
  }

 private:
  bool wanted(const std::string& mode) const {
    return options_.modes.empty() ||
           std::find(options_.modes.begin(), options_.modes.end(), mode) != options_.modes.end();
  }

  fs::path run_dir() const { return work_ / "run"; }
  fs::path data_dir() const { return run_dir() / "data"; }
  fs::path index() const { return bm::library::index_path(data_dir()); }
  fs::path game_dir(const std::string& slug) const { return run_dir() / "games" / slug; }

  ChildCommand command(const std::string& name, const std::string& args) const {
    ChildCommand c;
    c.origin = server_.origin();
    c.data_dir = data_dir().string();
    c.name = name;
    c.args = args;
    return c;
  }

  std::string install_args(const std::string& slug, const fs::path& dir) const {
    return "{\"slug\":" + quote(slug) +
           ",\"platform\":\"pc\",\"installDir\":" + quote(dir.string()) + "}";
  }

  InstallRecord record_of(const std::string& slug, const std::string& version) const {
    return InstallRecord{slug, game_dir(slug).string(), version, kPlatform, std::nullopt};
  }

  bool setup() {
    if (options_.work_dir.empty()) {
      // A memory-backed folder where there is one: on a busy disk every run would take seconds.
      const fs::path base =
          fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
      std::string pattern = (base / "install_soak.XXXXXX").string();
      if (!mkdtemp(pattern.data())) return false;
      work_ = pattern;
    } else {
      work_ = fs::absolute(options_.work_dir);
      fs::create_directories(work_);
    }
    devserver::add_install_routes(server_);
    devserver::add_bundle_routes(server_);
    if (!server_.start()) {
      std::fprintf(stderr, "the local service does not start\n");
      return false;
    }
    server_.grant_token(kToken);
    for (int i = 0; i < kOtherRecords; ++i)
      others_.push_back({"other-" + std::to_string(i), "/srv/games/other-" + std::to_string(i),
                         "3." + std::to_string(i), i % 3 ? "pc" : "mac",
                         i % 2 ? std::optional<std::string>("Other.exe") : std::nullopt});
    devserver::ReleaseStore& store = devserver::release_store(server_);

    auto install_scenario = [&](std::string mode, Release r) {
      Scenario s;
      s.mode = std::move(mode);
      s.slug = r.slug;
      s.command = "install_game";
      s.args = install_args(r.slug, game_dir(r.slug));
      s.index_before_after = {others_, with(others_, record_of(r.slug, r.version))};
      s.marker_after = r.version;
      s.install = true;
      s.target = r;
      store.put(std::move(r));
      return s;
    };
    scenarios_.push_back(install_scenario(
        "single file",
        release_of("soak-file", "1.0", "file",
                   {devserver::file_from_content("SoakFile.bin", noise(16 << 20, 1))})));

    std::vector<devserver::TreeEntry> tree = {{kExe, "#!/bin/sh\necho soak\n", 0755}};
    for (int i = 0; i < 120; ++i)
      tree.push_back({"game/t" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".rpyc",
                      noise(i < 100 ? 4096 + 256 * i : (128 << 10) + 4096 * i, 300 + i)});
    std::string error;
    std::optional<std::string> zip = devserver::zip_tree(tree, &error);
    if (!zip) {
      std::fprintf(stderr, "no archive: %s\n", error.c_str());
      return false;
    }
    Scenario archive = install_scenario(
        "archive", devserver::archive_release("soak-archive", kPlatform, "1.0", *zip));
    archive.archive = true;
    archive.tree = tree;
    scenarios_.push_back(std::move(archive));

    scenarios_.push_back(install_scenario(
        "file set, bundle", release_of("soak-bundle", "1.0", "sync", file_set(10, 150, 10, 2))));
    scenarios_.push_back(install_scenario(
        "file set, per file", release_of("soak-perfile", "1.0", "sync", file_set(20, 150, 10, 2))));

    // The update and the edits of the index start from an installed first version.
    Release first = release_of("soak-update", "1.0", "sync", file_set(30, 60, 4, 2));
    store.put(first);
    if (!make_template(first)) return false;
    Release second = update_of(first);
    store.put(second);
    const InstallRecord old_record = record_of(first.slug, first.version);
    const std::vector<InstallRecord> old_index = with(others_, old_record);

    Scenario update = install_over(first, second);
    update.mode = "update with patches";
    scenarios_.push_back(update);

    const std::string key = "{\"slug\":" + quote(first.slug) + ",\"platform\":\"pc\"";
    Scenario uninstall;
    uninstall.mode = "uninstall";
    uninstall.slug = first.slug;
    uninstall.target = first;
    uninstall.from_template = true;
    uninstall.command = "uninstall_game";
    uninstall.args = key + "}";
    uninstall.index_before_after = {old_index, others_};
    uninstall.marker_before = first.version;
    uninstall.record_outlives_folder = true;
    scenarios_.push_back(uninstall);

    // An edit of the game's record: the new index holds `after` in its place.
    auto index_edit = [&](std::string mode, std::string args, InstallRecord after,
                          std::string marker_after) {
      Scenario s = uninstall;
      s.mode = mode;
      s.command = std::move(mode);
      s.args = key + "," + args + "}";
      s.index_before_after = {old_index, with(others_, std::move(after))};
      s.record_outlives_folder = false;
      s.marker_after = std::move(marker_after);
      scenarios_.push_back(std::move(s));
    };
    InstallRecord retagged = old_record;
    retagged.version = kRetagged;
    index_edit("retag_version", "\"version\":" + quote(kRetagged), retagged, kRetagged);
    scenarios_.back().marker_lags_record = true;
    InstallRecord chosen = old_record;
    chosen.launch_exe = kExe;
    index_edit("set_launch_exe", "\"exe\":" + quote(kExe), chosen, first.version);
    return add_repair() && add_resume_onto_new_release();
  }

  // An install of `target` into the folder of the installed template of `installed`.
  Scenario install_over(const Release& installed, const Release& target) const {
    Scenario s;
    s.slug = installed.slug;
    s.target = target;
    s.from_template = true;
    s.command = "install_game";
    s.args = install_args(installed.slug, game_dir(installed.slug));
    s.index_before_after = {with(others_, record_of(s.slug, installed.version)),
                            with(others_, record_of(s.slug, target.version))};
    s.marker_before = installed.version;
    s.marker_after = target.version;
    s.install = true;
    return s;
  }

  // An installed file set with files damaged and deleted, then verified: the install that
  // the verification queues repairs the folder.
  bool add_repair() {
    Release installed = release_of("soak-repair", "1.0", "sync", file_set(40, 80, 6, 2));
    devserver::release_store(server_).put(installed);
    if (!make_template(installed)) return false;
    Scenario s = install_over(installed, installed);
    s.mode = "repair after verify";
    s.prepare = [this, installed](std::mt19937_64&) { return damage_and_verify(installed); };
    scenarios_.push_back(std::move(s));
    return true;
  }

  // Overwrites a byte of some files of the installed release and deletes others, then runs
  // verify_game, which must find them; answers what went wrong, or "".
  std::string damage_and_verify(const Release& r) {
    const fs::path dir = game_dir(r.slug);
    for (size_t i = 0; i < r.files.size(); ++i) {
      const fs::path file = dir / r.files[i].path;
      std::error_code ec;
      if (i % 9 == 5) {
        fs::remove(file, ec);
      } else if (i % 9 == 1 || i + 1 == r.files.size()) {
        std::string bytes = read_text(file).value_or("");
        if (bytes.empty()) return "no content to damage in " + r.files[i].path;
        bytes[bytes.size() / 2] ^= 0x5a;
        if (!bm::write_file_atomic(file, bytes).ok()) return "cannot damage " + r.files[i].path;
      }
    }
    const ChildRun verify =
        run_command(command("verify_game", "{\"slug\":" + quote(r.slug) + ",\"platform\":\"pc\"}"));
    if (std::string end = unexpected_end(verify, false); !end.empty()) return "verify_game " + end;
    unsigned missing = 0, mismatched = 0;
    if (std::sscanf(verify.output.c_str(), "ok {\"missing\":%u,\"mismatched\":%u}", &missing,
                    &mismatched) != 2 ||
        missing == 0 || mismatched == 0)
      return "verify_game answered " + verify.output;
    return "";
  }

  // The next release of `r`: its medium and large files and a quarter of the small ones
  // with a new content of the same size, downloaded whole (no patch).
  static Release changed_whole(const Release& r, const std::string& version, uint32_t salt) {
    Release next = r;
    next.version = version;
    for (size_t i = 0; i < next.files.size(); ++i) {
      ReleaseFile& f = next.files[i];
      const bool small = f.path.ends_with(".rpyc");
      if (f.path == kExe || (small && i % 4 != 0)) continue;
      f = devserver::file_from_content(f.path, noise(f.content.size(), salt * 100000 + i));
    }
    return next;
  }

  // An update stopped part-way (a quit, a lost connection), and the service publishing
  // another release before the member resumes: the resume ends on that release.
  bool add_resume_onto_new_release() {
    Release first = release_of("soak-resume", "1.0", "sync", file_set(50, 60, 6, 3));
    devserver::ReleaseStore& store = devserver::release_store(server_);
    store.put(first);
    if (!make_template(first)) return false;
    const Release stopped = changed_whole(first, "2.0", 1);
    const Release resumed = changed_whole(stopped, "3.0", 2);
    // The write points of the update that is stopped.
    copy_template(first.slug);
    store.put(stopped);
    const std::string args = install_args(first.slug, game_dir(first.slug));
    const ChildRun update = run_command(command("install_game", args));
    if (update.status != 0 || update.writes == 0) {
      std::fprintf(stderr, "the update to 2.0 does not install: %s\n", update.output.c_str());
      return false;
    }
    Scenario s = install_over(first, resumed);
    s.mode = "resume onto a new release";
    const uint64_t span = update.writes;
    s.prepare = [this, stopped, resumed, args, span](std::mt19937_64& rng) -> std::string {
      devserver::ReleaseStore& releases = devserver::release_store(server_);
      releases.put(stopped);
      for (uint64_t last = span; last > 0;) {
        ChildCommand cut = command("install_game", args);
        cut.kill_at = std::uniform_int_distribution<uint64_t>(1, last)(rng);
        const ChildRun run = run_command(cut);
        if (std::string end = unexpected_end(run, true); !end.empty())
          return "the update to 2.0 " + end;
        if (run.killed) {
          releases.put(resumed);
          return "";
        }
        // It ended before the point: from the start again, stopped earlier.
        last = std::min(cut.kill_at - 1, run.writes);
        copy_template(stopped.slug);
      }
      return "the update to 2.0 makes no write";
    };
    scenarios_.push_back(std::move(s));
    return true;
  }

  static std::vector<InstallRecord> with(std::vector<InstallRecord> list, InstallRecord r) {
    list.push_back(std::move(r));
    return list;
  }

  fs::path template_of(const std::string& slug) const { return work_ / ("template-" + slug); }

  // Installs `first` into the run folder and keeps that as the template of its game.
  bool make_template(const Release& first) {
    reset_empty();
    ChildRun run =
        run_command(command("install_game", install_args(first.slug, game_dir(first.slug))));
    if (run.status != 0) {
      std::fprintf(stderr, "the first version does not install: %s\n", run.output.c_str());
      return false;
    }
    std::error_code ec;
    fs::remove_all(template_of(first.slug), ec);
    fs::rename(run_dir(), template_of(first.slug));
    return true;
  }

  void reset_empty() {
    std::error_code ec;
    fs::remove_all(run_dir(), ec);
    fs::create_directories(data_dir());
    fs::create_directories(run_dir() / "games");
    bm::Status s = bm::library::write_index(index(), others_);
    if (!s.ok()) std::fprintf(stderr, "cannot write the index: %s\n", s.error().c_str());
  }

  void reset(const Scenario& s) {
    if (!s.from_template) return reset_empty();
    copy_template(s.slug);
  }

  void copy_template(const std::string& slug) {
    std::error_code ec;
    fs::remove_all(run_dir(), ec);
    fs::copy(template_of(slug), run_dir(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) std::fprintf(stderr, "cannot copy the template: %s\n", ec.message().c_str());
  }

  // The old or the new complete file, never anything else.
  void check_locals(const Scenario& s, int kill, Tally& t) {
    std::optional<std::string> text = read_text(index());
    std::optional<std::vector<InstallRecord>> list =
        text ? parse_index(*text) : std::optional<std::vector<InstallRecord>>();
    if (!list || (*list != s.index_before_after[0] && *list != s.index_before_after[1])) {
      ++t.torn;
      t.fault(kill, !text   ? "the index is gone"
                    : !list ? "the index is torn (" + std::to_string(text->size()) + " bytes)"
                            : "the index holds neither the old nor the new records");
    }
    const fs::path dir = game_dir(s.slug);
    std::optional<bm::library::GameMarker> marker;
    if (std::optional<std::string> m = read_text(dir / bm::library::kMarkerFile)) {
      marker = parse_marker(*m);
      bool known = marker && (marker->version == s.marker_before.value_or("") ||
                              marker->version == s.marker_after.value_or(""));
      if (!known) {
        ++t.torn;
        t.fault(kill, marker ? "the marker holds version " + marker->version
                             : "the marker is torn (" + std::to_string(m->size()) + " bytes)");
      }
    }
    if (std::optional<std::string> st = read_text(dir / bm::library::kStateFile)) {
      if (!bm::library::read_file_entry_list(*st).ok()) {
        ++t.torn;
        t.fault(kill, "the state file is torn (" + std::to_string(st->size()) + " bytes)");
      }
    }
    // A readable marker means a finished install. An update keeps the old marker over a mix of
    // both releases until its end, so this holds for first installs only.
    if (marker && s.install && !s.from_template) {
      const bm::library::VerifyResult v = bm::library::verify_files(dir, marker->files);
      if (v != bm::library::VerifyResult{}) {
        ++t.mismatch;
        t.fault(kill, "the marker of version " + marker->version + " lists " +
                          std::to_string(v.missing) + " missing and " +
                          std::to_string(v.mismatched) + " mismatched files");
      }
    }
    if (list) {
      if (std::string wrong = record_without_marker(s, *list); !wrong.empty()) {
        ++t.mismatch;
        t.fault(kill, wrong);
      }
    }
  }

  // The game's record must name a folder holding a readable marker: of the recorded version,
  // or of the new release when the kill fell between the marker and the record. A folder being
  // uninstalled may have lost its marker already, but holds no other.
  std::string record_without_marker(const Scenario& s,
                                    const std::vector<InstallRecord>& list) const {
    auto record = std::find_if(list.begin(), list.end(), [&](const InstallRecord& r) {
      return r.slug == s.slug && r.platform == kPlatform;
    });
    if (record == list.end()) return "";
    std::optional<bm::library::GameMarker> marker;
    if (std::optional<std::string> m =
            read_text(fs::path(record->install_path) / bm::library::kMarkerFile))
      marker = parse_marker(*m);
    const std::string head =
        "the index records version " + record->version + " at " + record->install_path;
    if (!marker) return s.record_outlives_folder ? "" : head + ", which holds no readable marker";
    const bool matches = marker->slug == s.slug &&
                         (marker->version == record->version || marker->version == s.marker_after ||
                          (s.marker_lags_record && marker->version == s.marker_before));
    return matches ? "" : head + ", whose marker is of " + marker->slug + " " + marker->version;
  }

  // Target files whose final name already holds their digest: path -> size.
  std::map<std::string, uint64_t> verified(const Scenario& s) const {
    std::map<std::string, uint64_t> out;
    for (const ReleaseFile& f : s.target.files)
      if (has_digest(game_dir(s.slug) / f.path, f.sha256)) out[f.path] = f.size;
    return out;
  }

  // A patched file takes its new content a moment before the state file records it; killed
  // in between, it is still in flight, and the next run patches it again. Such files leave
  // `done`; answers how many did.
  size_t drop_unrecorded_patches(const Scenario& s, std::map<std::string, uint64_t>& done) const {
    std::map<std::string, std::string> listed;
    for (const bm::library::FileEntry& e : bm::library::read_state(game_dir(s.slug)))
      listed[e.path] = e.sha256;
    size_t dropped = 0;
    for (const ReleaseFile& f : s.target.files) {
      if (f.deltas && done.count(f.path) && listed[f.path] != f.sha256) {
        done.erase(f.path);
        ++dropped;
      }
    }
    return dropped;
  }

  // Bytes of `done` files that the requests in `log` fetched again.
  // Bytes of ".part" files that were fetched again rather than resumed go to `*partial_again`.
  uint64_t fetched_again(const Scenario& s, const std::vector<devserver::LoggedRequest>& log,
                         const std::map<std::string, uint64_t>& done,
                         const std::map<std::string, uint64_t>& partial, bool* archive,
                         uint64_t* partial_again, uint64_t* whole_part_again) const {
    const std::string files = std::string(devserver::kFilesPrefix) + s.slug + "/" + kPlatform + "/";
    std::map<std::string, std::string> patch_target;
    for (const ReleaseFile& f : s.target.files)
      if (f.deltas)
        for (const devserver::ReleaseDelta& d : *f.deltas) patch_target[d.patch_url] = f.path;
    uint64_t again = 0;
    for (const devserver::LoggedRequest& r : log) {
      if (r.path.starts_with(files)) {
        std::string item = bm::percent_decode(r.path.substr(files.size()));
        if (s.archive && item == s.target.files.front().path) *archive = true;
        if (auto p = patch_target.find(item); p != patch_target.end() && done.count(p->second)) {
          again += s.target.blobs.at(item).size();
          continue;
        }
        uint64_t from = 0;
        if (auto range = r.headers.find("range"); range != r.headers.end())
          from = std::strtoull(range->second.c_str() + 6, nullptr, 10);  // "bytes=N-"
        if (auto p = partial.find(item); p != partial.end() && from < p->second) {
          // A ".part" as long as the file is resumed past its end: the answer is 416, and the
          // file is fetched again in full, as the download rules say.
          const bool whole =
              s.target.files.end() !=
              std::find_if(s.target.files.begin(), s.target.files.end(), [&](const ReleaseFile& f) {
                return f.path == item && f.size == p->second;
              });
          *(whole ? whole_part_again : partial_again) += p->second - from;
        }
        auto it = done.find(item);
        if (it == done.end()) continue;
        again += it->second - std::min(from, it->second);
      } else if (r.path == std::string(devserver::kApiPrefix) + "/bundle") {
        bm::Result<bm::json::Value> body = bm::json::parse(r.body);
        const bm::json::Value* paths = body.ok() ? body->find("paths") : nullptr;
        if (!paths || !paths->is_array()) continue;
        for (const bm::json::Value& p : paths->as_array())
          if (p.is_string() && done.count(p.as_string())) again += done.at(p.as_string());
      }
    }
    return again;
  }

  // Where each patched file stood at a kill: its content, its state-file entry, its result file.
  std::string patch_states(const Scenario& s, const std::map<std::string, uint64_t>& done) const {
    std::string out;
    const fs::path dir = game_dir(s.slug);
    std::map<std::string, std::string> listed;
    for (const bm::library::FileEntry& e : bm::library::read_state(dir)) listed[e.path] = e.sha256;
    for (const ReleaseFile& f : s.target.files) {
      if (!f.deltas) continue;
      const bool old_listed = listed[f.path] == f.deltas->front().from_sha256;
      const bool new_listed = listed[f.path] == f.sha256;
      out += "; at the kill " + f.path + " held the " + (done.count(f.path) ? "new" : "old") +
             " content, the state file listed " +
             (new_listed   ? "the new"
              : old_listed ? "the old"
                           : "no") +
             " digest, and " + (fs::exists(dir / (f.path + ".delta.part")) ? "a" : "no") +
             " .delta.part";
    }
    return out;
  }

  // What must hold once the run after a kill has ended: "" when it all does.
  std::string check_finished(const Scenario& s, const ChildRun& run) {
    if (run.status != 0 || !run.output.starts_with("ok "))
      return "the run after the kill failed: " + run.output.substr(0, run.output.find('\n'));
    // Each command rewrites the files whose temporary files a kill may have left.
    if (std::vector<fs::path> left = files_below(run_dir(), is_temp_name); !left.empty())
      return "temporary file left: " + left.front().string();
    std::optional<std::string> text = read_text(index());
    std::optional<std::vector<InstallRecord>> list =
        text ? parse_index(*text) : std::optional<std::vector<InstallRecord>>();
    if (!list || *list != s.index_before_after[1]) return "the index does not hold the new records";
    const fs::path dir = game_dir(s.slug);
    std::error_code ec;
    if (!s.marker_after) {
      return fs::exists(fs::symlink_status(dir, ec)) ? "the folder is still there" : "";
    }
    std::optional<bm::library::GameMarker> marker;
    if (std::optional<std::string> m = read_text(dir / bm::library::kMarkerFile))
      marker = parse_marker(*m);
    if (!marker || marker->version != *s.marker_after || marker->slug != s.slug)
      return "the marker is missing or names another version";
    if (bm::library::verify_files(dir, marker->files) != bm::library::VerifyResult{})
      return "the folder does not verify against its marker";
    if (s.archive) {
      for (const devserver::TreeEntry& e : s.tree)
        if (read_text(dir / e.path) != e.content) return "extracted file differs: " + e.path;
    } else {
      if (s.install && marker->files != entries_of(s.target))
        return "the marker does not list the release's files";
      for (const ReleaseFile& f : s.target.files)
        if (!has_digest(dir / f.path, f.sha256)) return "file does not verify: " + f.path;
    }
    // No release here has files named like partial downloads or patch results.
    auto partial = [](const std::string& n) { return n.ends_with(".part"); };
    if (std::vector<fs::path> left = files_below(dir, partial); !left.empty())
      return "partial file left: " + left.front().string();
    return "";
  }

  // Lays out the scenario's starting point; answers what went wrong, or "".
  std::string start(const Scenario& s, std::mt19937_64& rng) {
    reset(s);
    return s.prepare ? s.prepare(rng) : "";
  }

  bool soak(const Scenario& s) {
    Tally t;
    t.mode = s.mode;
    t.asked = options_.kills;
    // Each mode draws from its own stream, so that --mode with the seed repeats its kills alone.
    std::mt19937_64 rng(options_.seed ^ std::hash<std::string>{}(s.mode));
    const bool bundle_refused = s.mode == "file set, per file";
    if (bundle_refused) refuse_bundles(true);
    std::string problem = start(s, rng);
    if (problem.empty()) {
      const ChildRun whole = run_command(command(s.command, s.args));
      problem = unexpected_end(whole, false);
      if (problem.empty()) problem = check_finished(s, whole);
      // Kills land at write points of the uninterrupted run, half of them at its writes of the
      // index, a marker or a state file; a run with fewer points than its kill shortens the span.
      writes_ = whole.writes;
      records_ = whole.records;
    }
    if (!problem.empty()) {
      std::printf("%-30s an uninterrupted run fails: %s\n", s.mode.c_str(), problem.c_str());
      if (bundle_refused) refuse_bundles(false);
      return false;
    }
    for (int attempt = 0; t.kills < options_.kills && attempt < 4 * options_.kills; ++attempt) {
      if (!kill_once(s, t, rng)) break;
    }
    if (bundle_refused) refuse_bundles(false);
    print(t);
    return t.passes();
  }

  // One run of the command killed at a write point drawn from `rng`, checked, and the run
  // after it; false once no write point is left to draw.
  bool kill_once(const Scenario& s, Tally& t, std::mt19937_64& rng) {
    ChildCommand aimed = command(s.command, s.args);
    aimed.kill_at_record = records_ > 0 && std::bernoulli_distribution(0.5)(rng);
    const uint64_t span = aimed.kill_at_record ? records_ : writes_;
    if (span == 0) return false;
    aimed.kill_at = std::uniform_int_distribution<uint64_t>(1, span)(rng);
    t.point = (aimed.kill_at_record ? "record point " : "write point ") +
              std::to_string(aimed.kill_at) + " of " + std::to_string(span);
    if (std::string problem = start(s, rng); !problem.empty()) {
      t.faults.push_back("setting up the run aimed at " + t.point + ": " + problem);
      return true;
    }
    ChildRun killed = run_command(aimed);
    if (t.ended(killed, true, "the run aimed at " + t.point)) return true;
    if (!killed.killed) {
      // It ended before its point, so it must have done all of its work.
      if (std::string problem = check_finished(s, killed); !problem.empty())
        t.faults.push_back("the run aimed at " + t.point + " ended before it, and " + problem);
      uint64_t& shrunk = aimed.kill_at_record ? records_ : writes_;
      shrunk = std::min(aimed.kill_at - 1, aimed.kill_at_record ? killed.records : killed.writes);
      return true;
    }
    if (aimed.kill_at_record) ++t.record_kills;
    const int kill = ++t.kills;
    check_locals(s, kill, t);
    std::map<std::string, uint64_t> done;
    std::map<std::string, uint64_t> partial;
    bool extracted = false;
    if (s.install) {
      done = verified(s);
      for (const ReleaseFile& f : s.target.files)
        if (uint64_t n = size_or_zero(game_dir(s.slug) / (f.path + ".part"))) partial[f.path] = n;
      extracted = s.archive && !done.count(s.target.files.front().path) &&
                  fs::exists(game_dir(s.slug) / kExe);
    }
    t.stray += static_cast<int>(files_below(run_dir(), is_temp_name).size());
    const std::string patches_at_kill = patch_states(s, done);
    if (s.install) t.patch_in_flight += static_cast<int>(drop_unrecorded_patches(s, done));

    server_.clear_requests();
    ChildRun after = run_command(command(s.command, s.args));
    ++t.resumes;
    if (!t.ended(after, false, "the run after kill " + std::to_string(kill))) {
      if (std::string problem = check_finished(s, after); problem.empty()) {
        ++t.resumed;
      } else {
        t.fault(kill, problem + patches_at_kill);
      }
    }
    if (s.install) {
      bool archive_fetched = false;
      t.again += fetched_again(s, server_.requests(), done, partial, &archive_fetched,
                               &t.partial_again, &t.whole_part_again);
      if (archive_fetched && extracted) ++t.archive_again;
    }
    return true;
  }

  void refuse_bundles(bool refuse) {
    devserver::BundleKnob knob;
    knob.refuse_status = refuse ? 503 : 0;
    devserver::set_bundle_knob(server_, knob);
  }

  void print(const Tally& t) {
    std::string notes;
    auto note = [&](const std::string& n) { notes += (notes.empty() ? "" : "; ") + n; };
    if (t.kills < t.asked)
      note("FAILED: " + std::to_string(t.kills) + " of the " + std::to_string(t.asked) +
           " kills asked for");
    if (t.record_kills)
      note(std::to_string(t.record_kills) +
           " kills at writes of the index, a marker or a state file");
    if (t.archive_again)
      note(std::to_string(t.archive_again) + " archives fetched again after extraction (allowed)");
    if (t.partial_again)
      note(std::to_string(t.partial_again) + " bytes of .part files fetched again");
    if (t.whole_part_again)
      note(std::to_string(t.whole_part_again) +
           " bytes of complete .part files fetched again after 416 (allowed)");
    if (t.stray) note(std::to_string(t.stray) + " temporary files left by kills");
    if (t.patch_in_flight)
      note(std::to_string(t.patch_in_flight) +
           " patched files not yet recorded at the kill, patched again (in flight)");
    std::printf("%-30s %6d %5d %8d %4d/%-4d %12llu  %s\n", t.mode.c_str(), t.kills, t.torn,
                t.mismatch, t.resumed, t.resumes, static_cast<unsigned long long>(t.again),
                notes.c_str());
    for (size_t i = 0; i < t.faults.size() && i < kFaultsShown; ++i)
      std::printf("    %s\n", t.faults[i].c_str());
    if (t.faults.size() > kFaultsShown)
      std::printf("    ... and %zu more\n", t.faults.size() - kFaultsShown);
    std::fflush(stdout);
  }

  // Installs onto a tmpfs too small for the release, and an index on a full tmpfs.
  bool full_disk() {
    bool clean = true;
    for (const Scenario& s : scenarios_) {
      if (!s.install || s.from_template) continue;
      reset_empty();
      const std::string before = read_text(index()).value_or("");
      const fs::path disk = run_dir() / "disk";
      const fs::path dir = disk / s.slug;
      ChildCommand c = command(s.command, install_args(s.slug, dir));
      c.tmpfs_at = disk.string();
      c.tmpfs_bytes = 2 << 20;
      c.then_discard = dir.string();
      if (s.mode == "file set, per file") refuse_bundles(true);
      ChildRun run = run_command(c);
      refuse_bundles(false);
      if (run.output.starts_with("setup ")) {
        std::printf("%-30s skipped: %s", ("full disk, " + s.mode).c_str(), run.output.c_str() + 6);
        continue;
      }
      std::string first = run.output.substr(0, run.output.find('\n'));
      const bool failed_clearly = first.find("No space left on device") != std::string::npos;
      const bool untouched = read_text(index()).value_or("") == before;
      const bool discarded = run.output.find("\nok null\ngone\n") != std::string::npos;
      std::printf("%-30s %s; index %s; folder %s\n", ("full disk, " + s.mode).c_str(),
                  first.c_str(), untouched ? "untouched" : "CHANGED",
                  discarded ? "discarded" : "NOT discarded");
      clean = clean && failed_clearly && untouched && discarded;
    }
    // The index itself on a full disk: the install's last step fails, the index stays whole.
    const Scenario& small = scenarios_.front();
    reset_empty();
    const std::string before = read_text(index()).value_or("");
    std::error_code ec;
    fs::remove_all(data_dir(), ec);
    ChildCommand c = command(small.command, small.args);
    c.tmpfs_at = data_dir().string();
    c.tmpfs_bytes = 1 << 20;
    c.fill_with_index = before;
    ChildRun run = run_command(c);
    if (run.output.starts_with("setup ")) {
      std::printf("%-30s skipped: %s", "full disk, index", run.output.c_str() + 6);
      return clean;
    }
    std::string first = run.output.substr(0, run.output.find('\n'));
    const bool failed_clearly = first.find("No space left on device") != std::string::npos;
    const bool whole =
        run.output.find("\nindex unchanged, 0 temporary files\n") != std::string::npos;
    std::printf("%-30s %s; %s\n", "full disk, index", first.c_str(),
                whole ? "index unchanged" : run.output.c_str());
    return clean && failed_clearly && whole;
  }

  SoakOptions options_;
  devserver::DevServer server_;
  fs::path work_;
  std::vector<InstallRecord> others_;
  std::vector<Scenario> scenarios_;
  // Write points of the mode being soaked, as far as its runs reach.
  uint64_t writes_ = 0;
  uint64_t records_ = 0;
};

}  // namespace

int run_soak(const SoakOptions& options) { return Soak(options).run(); }

}  // namespace soak
