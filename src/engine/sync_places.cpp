/*
 * Works out where a release's files land on disk and clears what stands in their way before they
 * are fetched. Places are compared as the strings safe_join yields, so two spellings that join
 * alike count as one, and a path it refuses is skipped rather than reported. clear_the_way removes
 * old files first, then links at folder places, then empty folders at file places. The plan may
 * grow on the way, so a caller must read to_fetch afterwards.
 */
#include "engine/sync_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "engine/patch.h"
#include "engine/sync_paths.h"
#include "platform/fs.h"
#include "platform/safe_path.h"

namespace bm::engine {
namespace {

constexpr char kPartial[] = ".part";
constexpr char kDelta[] = ".delta";

// The folders a place needs: every leading part of it below `folder`.
void add_folders(const std::string& folder, const std::string& place,
                 std::unordered_set<std::string>& folders) {
  // The search starts past the separator after `folder`, so the install folder itself is left out:
  // "/g" and "/g/a/b/c.rpa" give "/g/a" and "/g/a/b".
  for (size_t at = place.find('/', folder.size() + 1); at != std::string::npos;
       at = place.find('/', at + 1))
    folders.insert(place.substr(0, at));
}

}  // namespace

ReleasePlaces::ReleasePlaces(const std::filesystem::path& folder,
                             const std::vector<FileEntry>& files)
    : folder_(folder) {
  for (const FileEntry& e : files) {
    // Keeps pointers into `files`, which must outlive this object and not reallocate. Of two
    // entries at one place, the later wins.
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

// True when the release itself has a file at a name that patching this entry would use beside it.
bool ReleasePlaces::patch_output_taken(const FileEntry& entry) const {
  return beside(entry, kPatchOutputSuffix) || beside(entry, kDelta);
}

namespace {

// Old files in the way of fetched ones (see clear_the_way).
void remove_old_files_in_the_way(const std::filesystem::path& folder, const SyncPlan& plan,
                                 const std::vector<FileEntry>& keep, bool recorded) {
  const std::string base = folder.string();
  std::unordered_set<std::string> files, folders, temporary;
  for (const FileEntry& e : plan.to_fetch) {
    std::optional<std::filesystem::path> p = safe_join(folder, e.path);
    if (!p) continue;
    files.insert(p->string());
    add_folders(base, p->string(), folders);
    // Temporary names count as in the way only when `recorded` is set; otherwise an old file there
    // stays.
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
    // Three clashes: old "data" where "data/x" is fetched, old "x.part" where "x" is fetched, and
    // old "data/x" where "data" becomes a file. Removing the last lets clear_file_places find the
    // folder empty. Other old files stay untouched here.
    if (folders.count(place) || temporary.count(place) || inside_a_file) remove_below(folder, rel);
  }
}

std::string move_it_away(const std::filesystem::path& at, std::string_view what) {
  return at.string() + " " + std::string(what) + ": move it away and press Verify again";
}

// The release's files below the folder `rel`, which were seen through a link
// there, join the fetched ones.
void fetch_all_below(const std::filesystem::path& folder, const std::string& rel,
                     const std::vector<FileEntry>& release, SyncPlan& plan) {
  // The trailing slash keeps "data" from matching "data2/x".
  const std::string below = (folder / rel).string() + "/";
  std::unordered_set<std::string> fetched;
  for (const FileEntry& e : plan.to_fetch) {
    if (auto p = safe_join(folder, e.path)) fetched.insert(p->string());
  }
  for (const FileEntry& e : release) {
    std::optional<std::filesystem::path> p = safe_join(folder, e.path);
    if (p && p->string().starts_with(below) && fetched.insert(p->string()).second)
      plan.to_fetch.push_back(e);
  }
}

// Removes each link standing where a fetched file needs a folder; refuses any
// other file there.
Status clear_folder_places(const std::filesystem::path& folder, SyncPlan& plan,
                           const std::vector<FileEntry>& release) {
  // Indexed, with the size read afresh, because fetch_all_below appends to this vector; entries it
  // adds are checked too.
  for (size_t i = 0; i < plan.to_fetch.size(); ++i) {  // the plan grows on the way
    // A copy, since growth of the vector would leave a reference dangling.
    const std::string path = plan.to_fetch[i].path;
    for (NotAFolder in_the_way = not_a_folder_on_the_way(folder, path);
         in_the_way.kind != NotAFolder::kNone; in_the_way = not_a_folder_on_the_way(folder, path)) {
      const std::filesystem::path at = folder / in_the_way.rel;
      if (in_the_way.kind == NotAFolder::kOther)
        return Err(move_it_away(at, "is a file where the game needs a folder"));
      // Removes only the link; its target stays as it is.
      if (::unlink(at.c_str()) != 0) return Err(fs_error("remove", at, errno));
      // With the link gone, files found through it are missing from the install, even those the
      // plan had not meant to fetch.
      fetch_all_below(folder, in_the_way.rel, release, plan);
    }
  }
  return Ok();
}

// Removes the empty folders standing where fetched files go; refuses a folder
// that holds anything else.
Status clear_file_places(const std::filesystem::path& folder, const SyncPlan& plan) {
  auto is_folder = [](const std::filesystem::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  for (const FileEntry& e : plan.to_fetch) {
    std::optional<std::filesystem::path> p = safe_join(folder, e.path);
    if (!p || !is_folder(*p)) continue;
    remove_empty_folders_below(folder, e.path);
    // remove_empty_folders_below reports no failure, so looking again is how a folder that stayed
    // is noticed.
    if (is_folder(*p)) return Err(move_it_away(*p, "is a folder holding other files"));
  }
  return Ok();
}

}  // namespace

Status clear_the_way(const std::filesystem::path& folder, SyncPlan& plan,
                     const std::vector<FileEntry>& release, bool recorded) {
  if (plan.to_fetch.empty()) return Ok();
  // Must come first: an old file at a folder's place would otherwise make clear_folder_places
  // refuse the update.
  if (!plan.to_remove.empty()) remove_old_files_in_the_way(folder, plan, release, recorded);
  BM_TRY(clear_folder_places(folder, plan, release));
  return clear_file_places(folder, plan);
}

}  // namespace bm::engine
