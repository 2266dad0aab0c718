#include "engine/sync_places.h"

#include <sys/stat.h>

#include <unordered_set>

#include "engine/patch.h"
#include "engine/sync_paths.h"
#include "platform/safe_path.h"

namespace bm::engine {
namespace {

constexpr char kPartial[] = ".part";
constexpr char kDelta[] = ".delta";

// The folders a place needs: every leading part of it below `folder`.
void add_folders(const std::string& folder, const std::string& place,
                 std::unordered_set<std::string>& folders) {
  for (size_t at = place.find('/', folder.size() + 1); at != std::string::npos;
       at = place.find('/', at + 1))
    folders.insert(place.substr(0, at));
}

}  // namespace

ReleasePlaces::ReleasePlaces(const std::filesystem::path& folder,
                             const std::vector<FileEntry>& files)
    : folder_(folder) {
  for (const FileEntry& e : files) {
    if (std::optional<std::string> p = place(e.path)) by_place_[*p] = &e;
  }
}

std::optional<std::string> ReleasePlaces::place(std::string_view path) const {
  std::optional<std::filesystem::path> joined = safe_join(folder_, path);
  if (!joined) return std::nullopt;
  return joined->string();
}

const FileEntry* ReleasePlaces::beside(const FileEntry& entry, std::string_view suffix) const {
  std::optional<std::string> p = place(entry.path);
  if (!p) return nullptr;
  auto found = by_place_.find(*p + std::string(suffix));
  return found == by_place_.end() ? nullptr : found->second;
}

bool ReleasePlaces::patch_output_taken(const FileEntry& entry) const {
  return beside(entry, kPatchOutputSuffix) || beside(entry, kDelta);
}

void clear_the_way(const std::filesystem::path& folder, const SyncPlan& plan,
                   const std::vector<FileEntry>& keep, bool recorded) {
  if (plan.to_remove.empty() || plan.to_fetch.empty()) return;
  const std::string base = folder.string();
  std::unordered_set<std::string> files, folders, temporary;
  for (const FileEntry& e : plan.to_fetch) {
    std::optional<std::filesystem::path> p = safe_join(folder, e.path);
    if (!p) continue;
    files.insert(p->string());
    add_folders(base, p->string(), folders);
    if (!recorded) continue;
    temporary.insert(p->string() + kPartial);
    temporary.insert(p->string() + kPatchOutputSuffix);
  }
  std::unordered_set<std::string> kept;
  for (const FileEntry& e : keep) {
    if (auto p = safe_join(folder, e.path)) kept.insert(p->string());
  }
  for (const std::string& rel : plan.to_remove) {
    std::optional<std::filesystem::path> p = safe_join(folder, rel);
    if (!p || kept.count(p->string())) continue;
    const std::string place = p->string();
    std::unordered_set<std::string> above;
    add_folders(base, place, above);
    bool inside_a_file = false;
    for (const std::string& f : above) inside_a_file = inside_a_file || files.count(f) > 0;
    if (folders.count(place) || temporary.count(place) || inside_a_file) remove_below(folder, rel);
  }
  for (const FileEntry& e : plan.to_fetch) {
    std::optional<std::filesystem::path> p = safe_join(folder, e.path);
    struct stat st;
    if (p && ::lstat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      remove_empty_folders_below(folder, e.path);
  }
}

}  // namespace bm::engine
