// File-system helpers whose failures carry the operating system's message
// unchanged ("No such file or directory", "Permission denied", ...).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace bm {

// The operating system's text for an errno value.
std::string os_error(int errnum);

// The text of a failed file-system step that a member reads: what was done,
// where, and why, e.g. "Cannot create /media/games/moth/pc: Permission denied".
// `action` is a verb phrase ("create", "write", "rename a.part to"), `why`
// the system's message.
std::string fs_error(std::string_view action, const std::filesystem::path& path,
                     std::string_view why);
std::string fs_error(std::string_view action, const std::filesystem::path& path, int errnum);

// Writes all of `data` to `fd` (an interrupted write is repeated); a write
// that takes no byte fails with "failed to write whole buffer".
Status write_all(int fd, const char* data, size_t size);

// Opens `name` in the folder open at `dir` (AT_FDCWD: `name` is a path) with
// `flags`, which hold O_NOFOLLOW and O_CREAT. A link standing at `name` is
// removed as a link (its target stays) and the file created afresh, so a
// planted link is never written through.
Result<UniqueFd> open_replacing_link(int dir, const char* name, int flags, mode_t mode);

// Reads a regular file from start to end in blocks of `block_size` bytes,
// handing each block to `sink`; fails with the first open or read error, and
// with "not a regular file" for a FIFO, socket or device (never blocking on one).
Status read_blocks(const std::filesystem::path& path, size_t block_size,
                   const std::function<void(const char*, size_t)>& sink);

// The whole content of a file.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates `dir` and every missing ancestor (0777 before the umask); folders
// that already exist are fine. Fails with "Cannot create {dir}: {why}".
Status create_folders(const std::filesystem::path& dir);

// Replaces `path` with `data` so that readers see the old content or the new,
// never a torn file: the bytes go to a temporary file in the same folder
// (0666 before the umask), are flushed to disk and renamed over `path`. The
// folder must exist. On failure the old file is untouched and the temporary
// file is gone. After a success, temporary files of `path` left by writers
// whose process is gone (killed before their rename) are removed. Fails with
// "Cannot write {path}: {why}" ("Cannot replace" when the rename fails).
Status write_file_atomic(const std::filesystem::path& path, std::string_view data);

// Whether `name` is a temporary file that write_file_atomic of a file named
// `target_name` makes in the same folder (whether or not its writer lives).
bool is_temp_file_of(std::string_view name, std::string_view target_name);

// write_file_atomic through a temporary file the caller names: `temp`, in the
// folder of `path`, is created or emptied, receives `data`, is flushed to disk
// and renamed over `path`. On failure the old file is untouched and `temp` is
// gone. Leftovers of other writers are not looked for.
Status write_file_atomic_via(const std::filesystem::path& path, const std::filesystem::path& temp,
                             std::string_view data);

// The user's home folder ($HOME, else the password database), or empty.
std::filesystem::path home_folder();

// Checks that deleting `target` as a folder tree is allowed: refuses "", "/",
// relative paths, the home folder, every folder in `protected_dirs`, and any
// ancestor of those (compared both as written and with links resolved).
Status check_folder_delete(const std::filesystem::path& target,
                           const std::vector<std::filesystem::path>& protected_dirs);

// Deletes the folder `target` with everything inside it, never following a
// link: links inside are removed as links, and a link standing at `target` is
// itself removed while its target stays. Refuses what check_folder_delete
// refuses and a `target` that is not a folder (a regular file given as a
// folder stays). Answers the operating system's message on the first failure
// (the tree may then be partly deleted).
Status delete_folder_tree(const std::filesystem::path& target,
                          const std::vector<std::filesystem::path>& protected_dirs);

}  // namespace bm
