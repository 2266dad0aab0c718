// The bundle stream: every requested file of a first install in one response
// body, as records of (name length u32, name, size u64, content), big-endian,
// ended by a zero name length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/install_driver.h"
#include "engine/manifest.h"
#include "platform/result.h"

namespace bm::engine {

// Completed record bytes between state file checkpoints.
inline constexpr uint64_t STATE_CHECKPOINT = 64ull * 1024 * 1024;

// Reads the record stream incrementally from bytes as they arrive; knows
// nothing of files. Texts of its failures are the bundle's own.
class BundleReader {
 public:
  static constexpr size_t kMaxPiece = 64 * 1024;
  // Longer names are refused rather than buffered.
  static constexpr uint32_t kMaxNameLength = 64 * 1024;

  enum class Item {
    kNeedInput,  // the input given is used up
    kRecord,     // a record's name() and size() are read; its content follows
    kContent,    // piece() holds the next content bytes (at most kMaxPiece)
    kRecordEnd,  // the record's content is complete
    kEnd,        // the end record; nothing after it is read
    kError,      // error() says what is wrong; nothing more is read
  };

  // Consumes bytes from the front of `input` and answers the next item. A
  // piece refers into `input` and is valid as long as its bytes are.
  Item next(std::string_view& input);

  const std::string& name() const { return name_; }
  uint64_t size() const { return size_; }
  std::string_view piece() const { return piece_; }
  const std::string& error() const { return error_; }

  // The failure of a stream that ends where the reader stands (after
  // kNeedInput): none once the end record was read.
  std::optional<std::string> end_of_input() const;

 private:
  enum class State { kNameLength, kName, kSize, kContent, kEnd, kError };

  // Gathers a fixed-width field; true once `width` bytes are in.
  bool gather(std::string_view& input, size_t width);
  Item fail(std::string text);

  State state_ = State::kNameLength;
  std::array<unsigned char, 8> field_{};
  size_t field_fill_ = 0;
  uint32_t name_length_ = 0;
  std::string name_;
  uint64_t size_ = 0;
  uint64_t remaining_ = 0;
  std::string_view piece_;
  std::string error_;
};

// The request body {"game":slug,"paths":[...],"platform":id}.
json::Value bundle_request(const std::string& slug, const std::string& platform,
                           const std::vector<FileEntry>& to_fetch);

// Fills a folder that holds nothing of the release from POST "{}/bundle":
// writes each requested file in place while hashing it, checkpoints the state
// file, and at the end record removes `plan.to_remove` and writes the state
// file and the marker. Records whose name was not requested are read and
// dropped. Fails with "cancelled" when the flag is set, and with a text
// without it for every other cause (the caller then downloads file by file).
Status sync_download_bundle(const InstallJob& job, const SyncPlan& plan);

}  // namespace bm::engine
