// File operations of a synchronised install below its folder that never pass
// through a symbolic link there: a link standing where a folder is expected
// refuses the path; a link standing at a file's own place is replaced, never
// written through. The install folder itself may be a link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/file_entry.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace bm::engine {

// "unsafe path {}"
std::string unsafe_path(std::string_view rel);

// Creates (or truncates) the file at `rel` below `base` for writing, creating
// missing folders on the way (0777 / 0666 before the umask). Fails with
// "unsafe path {}" for a path safe_join refuses or that runs through a link,
// else with the file system's text.
Result<UniqueFd> create_file_below(const std::filesystem::path& base, std::string_view rel);

// Refuses `rel` like create_file_below when a folder on its way (as far as
// the folders exist) is a link. Touches nothing.
Status check_folders_below(const std::filesystem::path& base, std::string_view rel);

// Readies `rel` for a download that creates its folders and renames a ".part"
// file into place: refuses a path through a link like create_file_below, and
// removes links standing at the file's place or at its ".part" name. Creates
// nothing.
Status clear_links_below(const std::filesystem::path& base, std::string_view rel);

// The first folder on the way of `rel` below `base` (as far as the folders
// exist) that is not a real folder: a link (to anything, or to nothing) or
// another kind of file. Touches nothing.
struct NotAFolder {
  enum Kind { kNone, kLink, kOther } kind = kNone;
  std::string rel;  // the components up to it, joined by "/"
};
NotAFolder not_a_folder_on_the_way(const std::filesystem::path& base, std::string_view rel);

// Deletes the file at `rel` below `base` (a link there as a link); every
// failure is ignored, folders are never deleted.
void remove_below(const std::filesystem::path& base, std::string_view rel);

// Deletes the folder at `rel` below `base` when it holds nothing but folders
// that hold nothing, deepest first; a file or a link anywhere inside keeps it
// and the folders above that one. Every failure is ignored.
void remove_empty_folders_below(const std::filesystem::path& base, std::string_view rel);

// Deletes every path of `dropped` in order, except paths that safe_join
// refuses and paths that name the same place as a file of `keep` (a path
// written with backslashes can alias a kept one), or open a file of `keep` on
// a drive that folds case or normalises names.
void remove_dropped(const std::filesystem::path& base, const std::vector<std::string>& dropped,
                    const std::vector<library::FileEntry>& keep);

}  // namespace bm::engine
