#include "library/running_record.h"

#include <limits>
#include <system_error>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/proc_stat.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace bm::library {

namespace sfs = std::filesystem;

namespace {

constexpr char kSuffix[] = ".running.json";

// Named by a digest of the key, so no slug can shape the file's name.
sfs::path record_path(const sfs::path& dir, std::string_view slug, std::string_view platform) {
  std::string key(slug);
  key += '|';
  key += platform;
  return dir / (sha256_hex(key) + kSuffix);
}

json::Value record_to_json(const RunningRecord& r) {
  json::Value o = json::Value::object();
  o.add("slug", r.slug);
  o.add("platform", r.platform);
  o.add("group", static_cast<int64_t>(r.group));
  o.add("startTicks", static_cast<uint64_t>(r.start_ticks));
  return o;
}

Result<RunningRecord> read_record(const sfs::path& file) {
  BM_ASSIGN_OR_RETURN(std::string text, read_file(file));
  BM_ASSIGN_OR_RETURN(json::Value doc, json::parse(text));
  BM_ASSIGN_OR_RETURN(json::Fields f,
                      json::read_fields(doc, "struct RunningRecord",
                                        {{"slug"}, {"platform"}, {"group"}, {"startTicks"}}));
  RunningRecord r;
  BM_ASSIGN_OR_RETURN(r.slug, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.platform, json::read_text(*f[1]));
  BM_ASSIGN_OR_RETURN(const int64_t group, json::read_i64(*f[2]));
  BM_ASSIGN_OR_RETURN(r.start_ticks, json::read_u64(*f[3]));
  if (group <= 1 || group > std::numeric_limits<int>::max()) return Err("not a process group");
  r.group = static_cast<int>(group);
  // Only the file its own key names counts, so one game never has two.
  if (record_path(file.parent_path(), r.slug, r.platform) != file) return Err("misnamed record");
  return r;
}

}  // namespace

Status write_running_record(const sfs::path& dir, const RunningRecord& record) {
  BM_TRY(create_folders(dir));
  return write_file_atomic(record_path(dir, record.slug, record.platform),
                           record_to_json(record).dump());
}

void remove_running_record(const sfs::path& dir, std::string_view slug, std::string_view platform) {
  std::error_code ec;
  sfs::remove(record_path(dir, slug, platform), ec);
}

bool record_runs(const RunningRecord& record) {
  // While a process of the group lives, its id is not given to another
  // process; so one under that id started at another time means that the
  // group has ended.
  if (const std::optional<ProcStat> leader = read_proc_stat(record.group);
      leader && leader->start_ticks != record.start_ticks)
    return false;
  return group_lives(record.group);
}

std::vector<RunningRecord> take_running_records(const sfs::path& dir) {
  std::vector<RunningRecord> out;
  std::error_code ec;
  for (const sfs::directory_entry& e : sfs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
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
