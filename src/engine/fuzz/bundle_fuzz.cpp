// Fuzzes the bundle record reader: the stream fed whole and fed in pieces
// must read the same, and no item may break the reader's own limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engine/bundle.h"

namespace {

using bm::engine::BundleReader;
using Item = BundleReader::Item;

// Aborts in every build, unlike assert, so that the fuzzer sees a broken rule as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// A summary of everything the reader handed out, with piece bounds erased.
std::string read_all(std::string_view stream, size_t step) {
  BundleReader reader;
  std::string out;
  uint64_t left = 0;
  bool in_record = false;
  for (size_t at = 0;; at += step) {
    // The start is clamped because substr throws when it lies past the end. The last round may
    // therefore feed an empty piece.
    std::string_view input = stream.substr(std::min(at, stream.size()), step);
    for (;;) {
      size_t before = input.size();
      Item item = reader.next(input);
      check(input.size() <= before);
      // The reader may ask for more only after using up what it was given, or the rest of this
      // piece would be lost.
      if (item == Item::kNeedInput) {
        check(input.empty());
        break;
      }
      if (item == Item::kRecord) {
        check(!in_record && reader.name().size() <= BundleReader::kMaxNameLength);
        in_record = true;
        left = reader.size();
        // A record "a" holding "xyz" adds "Ra#3:xyz|" to the summary, however its content was cut
        // into pieces.
        out += "R" + reader.name() + "#" + std::to_string(reader.size()) + ":";
      } else if (item == Item::kContent) {
        check(in_record && !reader.piece().empty());
        check(reader.piece().size() <= BundleReader::kMaxPiece && reader.piece().size() <= left);
        left -= reader.piece().size();
        out += reader.piece();
      } else if (item == Item::kRecordEnd) {
        // The pieces must add up to exactly the size the record announced.
        check(in_record && left == 0);
        in_record = false;
        out += "|";
      } else {
        if (item == Item::kEnd) {
          check(!in_record && !reader.end_of_input());
          return out + "E";
        }
        // An error has to last: asking again must give the error again.
        check(reader.next(input) == Item::kError);
        return out + "X" + reader.error();
      }
    }
    // The stream ran out before an end or an error, so the reader's own verdict on that closes the
    // summary.
    if (at >= stream.size()) return out + "!" + reader.end_of_input().value_or("none");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece length, from 1 to 255, with 0 read as 1 because a step of 0
  // would never advance.
  const size_t step = data[0] == 0 ? 1 : data[0];
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A step one longer than the stream feeds it whole and stays above zero even when the stream is
  // empty.
  check(read_all(stream, stream.size() + 1) == read_all(stream, step));
  return 0;
}
