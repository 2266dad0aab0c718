// A reader of Python pickle data, limited to what archive indexes hold: None,
// booleans, integers, byte strings, text strings, lists, tuples and
// dictionaries, at protocols 2 to 5. Byte strings stay bytes. The only calls
// accepted are the two Python 3 writes for byte strings under protocol 2
// (`_codecs.encode(text, "latin1")` and `__builtin__.bytes()`); any other
// global, object or extension fails the whole pickle.
//
// Input is untrusted: every read is bounds-checked, nesting is limited, and
// the number of values is budgeted, so a hostile pickle costs at most memory
// in proportion to its length. A value fetched twice from the memo is the same
// shared node, never a copy; containers cannot be changed once nested, so no
// cycle can be built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace bm::content::pickle {

class Value;
using ValueRef = std::shared_ptr<const Value>;

enum class Kind {
  kNone,
  kBool,
  kInt,     // fits a signed 64-bit integer
  kBigInt,  // an integer outside the signed 64-bit range; its value is not kept
  kBytes,
  kText,  // valid UTF-8
  kList,
  kTuple,
  kDict,
};

class Value {
 public:
  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }

  bool as_bool() const { return int_ != 0; }
  int64_t as_int() const { return int_; }
  // The bytes of a byte string or the UTF-8 of a text string.
  const std::string& as_string() const { return str_; }
  // Elements of a list or tuple.
  const std::vector<ValueRef>& items() const { return items_; }
  // Entries of a dictionary in insertion order (a repeated key appears twice;
  // see text_items).
  const std::vector<std::pair<ValueRef, ValueRef>>& entries() const { return entries_; }

 private:
  friend class Decoder;

  Kind kind_ = Kind::kNone;
  int64_t int_ = 0;
  std::string str_;
  std::vector<ValueRef> items_;
  std::vector<std::pair<ValueRef, ValueRef>> entries_;
  // Decoder bookkeeping: nesting depth below this node, and whether the node
  // has been placed in a container (after which it is never changed).
  uint32_t depth_ = 0;
  bool nested_ = false;
};

struct Limits {
  uint32_t max_depth = 100;             // containers within containers
  size_t max_values = size_t{1} << 22;  // values pushed or memoised in all
};

// Decodes one pickle; bytes after its STOP opcode are ignored.
Result<ValueRef> decode(std::string_view data, const Limits& limits = {});

// The entries of a dictionary whose keys are text strings, in ascending
// byte-wise order of the keys; of several entries under one key the last one
// stands, as in the Python dictionary. Other keys are skipped.
std::vector<std::pair<std::string_view, const Value*>> text_items(const Value& dict);

}  // namespace bm::content::pickle
