/*
 * Stores each started game as a small JSON file and later decides from that file whether the game
 * still runs. Writing, removing and reading back derive the file's name from the same digest, so a
 * rewrite lands on the older file. A record read back must pass the field checks, then match the
 * current boot, then name a live process of its group; take_running_records deletes what fails.
 */
#include "library/running_record.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace bm::library {

namespace sfs = std::filesystem;

namespace {

constexpr char kSuffix[] = ".running.json";

// Named by a digest of the key, so no slug can shape the file's name.
sfs::path record_path(const sfs::path& dir, std::string_view slug, std::string_view platform) {
  // The separator keeps the pair's two halves apart: "ab" with "c" gives "ab|c", "a" with "bc"
  // gives "a|bc".
  std::string key(slug);
  key += '|';
  key += platform;
  return dir / (sha256_hex(key) + kSuffix);
}

json::Value record_to_json(const RunningRecord& r) {
  json::Value processes = json::Value::array();
  for (const ProcessMark& p : r.processes) {
    json::Value o = json::Value::object();
    o.add("pid", static_cast<int64_t>(p.pid));
    o.add("startTicks", static_cast<uint64_t>(p.start_ticks));
    processes.push_back(std::move(o));
  }
  json::Value o = json::Value::object();
  o.add("slug", r.slug);
  o.add("platform", r.platform);
  o.add("boot", r.boot);
  o.add("group", static_cast<int64_t>(r.group));
  o.add("processes", std::move(processes));
  return o;
}

// Accepts 2 up to the largest int. The range is tested on the 64-bit value, before the cast:
// 4294967298 is refused, where a cast alone would make it 2.
Result<int> read_id(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(const int64_t id, json::read_i64(v));
  if (id <= 1 || id > std::numeric_limits<int>::max()) return Err("not a process id");
  return static_cast<int>(id);
}

Result<ProcessMark> read_mark(const json::Value& v) {
  // The fields come back in the order the names are listed, so f[0] is "pid" and f[1]
  // "startTicks"; the indexes must change with the list.
  BM_ASSIGN_OR_RETURN(json::Fields f,
                      json::read_fields(v, "struct ProcessMark", {{"pid"}, {"startTicks"}}));
  ProcessMark m;
  BM_ASSIGN_OR_RETURN(m.pid, read_id(*f[0]));
  BM_ASSIGN_OR_RETURN(m.start_ticks, json::read_u64(*f[1]));
  return m;
}

// Fails at the first step that does not hold. The closing check computes the name again from the
// slug and platform just read, so a well-formed record copied to "0000.running.json" is refused.
Result<RunningRecord> read_record(const sfs::path& file) {
  BM_ASSIGN_OR_RETURN(std::string text, read_file(file));
  BM_ASSIGN_OR_RETURN(json::Value doc, json::parse(text));
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(doc, "struct RunningRecord",
                        {{"slug"}, {"platform"}, {"boot"}, {"group"}, {"processes"}}));
  RunningRecord r;
  BM_ASSIGN_OR_RETURN(r.slug, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.platform, json::read_text(*f[1]));
  BM_ASSIGN_OR_RETURN(r.boot, json::read_text(*f[2]));
  // Not the group of init: a stop would signal every process it may.
  BM_ASSIGN_OR_RETURN(r.group, read_id(*f[3]));
  BM_ASSIGN_OR_RETURN(r.processes, json::read_list<ProcessMark>(*f[4], read_mark));
  // Only the file its own key names counts, so one game never has two.
  if (record_path(file.parent_path(), r.slug, r.platform) != file) return Err("misnamed record");
  return r;
}

}  // namespace

// Read once and kept, as the id cannot change while this process lives. A failed read is kept too,
// as an empty string, and record_runs then answers false for every record.
const std::string& current_boot() {
  static const std::string boot = [] {
    Result<std::string> text = read_file("/proc/sys/kernel/random/boot_id");
    if (!text.ok()) return std::string();
    std::string id = std::move(text).value();
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }();
  return boot;
}

sfs::path running_records_folder(const sfs::path& runtime, const sfs::path& data) {
  // The digest is taken of the path's text: "/a" and "/a/" get different folders.
  return runtime / "running-games" / sha256_hex(data.string()).substr(0, 16);
}

Status write_running_record(const sfs::path& dir, const RunningRecord& record) {
  BM_TRY(create_folders(dir));
  return write_file_atomic(record_path(dir, record.slug, record.platform),
                           record_to_json(record).dump());
}

void remove_running_record(const sfs::path& dir, std::string_view slug, std::string_view platform) {
  std::error_code ec;
  // The error is dropped: a record that could not be deleted is judged by its processes at the
  // next take_running_records.
  sfs::remove(record_path(dir, slug, platform), ec);
}

bool record_runs(const RunningRecord& record) {
  // Ids start again from the bottom after a reboot.
  if (record.boot.empty() || record.boot != current_boot()) return false;
  // One live process is enough, since a start script may end while its helper plays on. An empty
  // list counts as ended.
  return std::any_of(record.processes.begin(), record.processes.end(),
                     [&](const ProcessMark& p) { return runs_in_group(p, record.group); });
}

std::vector<RunningRecord> take_running_records(const sfs::path& dir) {
  std::vector<RunningRecord> out;
  std::error_code ec;
  // With a folder that is missing or cannot be opened, the iterator starts at its end and the
  // result is empty.
  for (const sfs::directory_entry& e : sfs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // Files without the suffix are neither read nor deleted. sizeof counts the closing NUL, so at
    // least two characters must stand before the suffix; a digest name has 64.
    if (name.size() <= sizeof kSuffix || !name.ends_with(kSuffix)) continue;
    Result<RunningRecord> record = read_record(e.path());
    if (record.ok() && record_runs(*record)) {
      out.push_back(std::move(record).value());
    } else {
      std::error_code ignored;
      sfs::remove(e.path(), ignored);
    }
  }
  return out;
}

}  // namespace bm::library
