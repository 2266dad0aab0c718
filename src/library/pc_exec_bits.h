// Execute bits for the programs of a PC build: file sets and archives written
// on Windows carry none, yet a build's Linux launcher and the program it
// starts must be executable.
#pragma once

#include <filesystem>

namespace bm::library {

// Gives every regular file inside `install` that starts with "\x7fELF" or
// "#!" the execute bits its read bits allow (owner, group, others), and
// changes nothing else. Links are not followed: a file inside the folder is
// reached by its own path, and nothing outside the folder is touched. Never
// fails; an unreadable entry is left as it is.
void restore_pc_exec_bits(const std::filesystem::path& install);

}  // namespace bm::library
