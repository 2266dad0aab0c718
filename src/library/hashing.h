// Hashing and verifying the files of a FileEntry list under a root folder.
// Files may be hashed on several threads; callbacks, errors and answers keep
// list order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library/file_entry.h"
#include "platform/json.h"
#include "platform/result.h"

namespace bm::library {

// Called with the number of files hashed so far (1, 2, ... in list order), on
// the calling thread.
using HashProgress = std::function<void(size_t done)>;

// Fills in the sha256 of every entry (root joined with its path). Fails with
// the error of the first entry in list order that cannot be hashed; the
// callback is then not called for it or any later entry.
Result<std::vector<FileEntry>> hash_files(const std::filesystem::path& root,
                                          std::vector<FileEntry> files,
                                          const HashProgress& progress);

struct VerifyResult {
  uint32_t missing = 0;     // no metadata at the entry's path
  uint32_t mismatched = 0;  // present, but unhashable or another digest

  bool operator==(const VerifyResult&) const = default;
};

json::Value verify_result_to_json(const VerifyResult& r);

// Counts the entries whose file is missing or differs from its sha256. Paths are
// joined with safe_join; one it refuses counts as missing.
VerifyResult verify_files(const std::filesystem::path& root, const std::vector<FileEntry>& files);

// verify_files, with the paths of the entries it counted, in list order.
struct Verification {
  VerifyResult counts;
  std::vector<std::string> damaged;
};
Verification check_files(const std::filesystem::path& root, const std::vector<FileEntry>& files);

}  // namespace bm::library
