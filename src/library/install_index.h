// The install index: "installed.json" in the application data directory, a
// JSON array of InstallRecord. Every read and every read-modify-write of it in
// this process is serialised by one lock; every write also holds an exclusive
// flock on the index's folder, which other launcher processes honour too, and
// replaces the file atomically. Reads never wait for another process; an edit
// waits for one at most index_lock_wait(), then fails with
// "the install index is in use by another launcher process" and changes
// nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace bm::library {

// The platform of a record, marker or game that names none.
std::string default_pc();

struct InstallRecord {
  std::string slug;
  std::string install_path;  // JSON key installPath; used verbatim as a path
  std::string version;
  std::string platform = default_pc();
  std::optional<std::string> launch_exe;  // JSON key launchExe; omitted when none

  bool operator==(const InstallRecord&) const = default;
};

Result<InstallRecord> read_install_record(const json::Value& v);
json::Value install_record_to_json(const InstallRecord& r);
json::Value install_records_to_json(const std::vector<InstallRecord>& list);

// `data_dir` joined with "installed.json"; nothing is created.
std::filesystem::path index_path(const std::filesystem::path& data_dir);

// The records in file order; a missing, unreadable or invalid index is empty.
std::vector<InstallRecord> read_index(const std::filesystem::path& index);
// The first record of (slug, platform) in list order.
std::optional<InstallRecord> find_record(const std::filesystem::path& index, std::string_view slug,
                                         std::string_view platform);

// Writes the list whole (creating the parent folders).
Status write_index(const std::filesystem::path& index, const std::vector<InstallRecord>& records);

// How long an edit waits for another process's flock (10 s; tests shorten it).
std::chrono::milliseconds index_lock_wait();
void set_index_lock_wait(std::chrono::milliseconds wait);

// Edits: each one complete read-modify-write under the index lock. An index
// that cannot be read (other than a missing one) fails the edit with the
// system's message, and nothing changes. An edit that would replace an index
// that was read but cannot be parsed first moves it aside, to
// "installed.json.damaged-<UTC time>", so that no record it may still hold is lost.
// Drops every record of the key; the file is written even when none matched.
Status remove_index_p(const std::filesystem::path& index, std::string_view slug,
                      std::string_view platform);
// Drops every record of the key and appends a fresh one (no launchExe).
Status upsert_index_p(const std::filesystem::path& index, std::string_view slug,
                      std::string_view install_path, std::string_view version,
                      std::string_view platform);
// Sets the version of the first record of the key, then (best effort) the
// version in that folder's marker. No record: success, nothing written.
Status retag_version_p(const std::filesystem::path& index, std::string_view slug,
                       std::string_view platform, std::string_view version);
// Sets or clears the chosen executable of the first record of the key.
Status set_launch_exe_p(const std::filesystem::path& index, std::string_view slug,
                        std::string_view platform, std::optional<std::string> exe);

}  // namespace bm::library
