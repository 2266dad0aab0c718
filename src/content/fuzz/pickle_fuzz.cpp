// libFuzzer target: the pickle reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "content/pickle.h"

namespace {

using bm::content::pickle::Kind;
using bm::content::pickle::Value;

// Touches every node once; shared nodes are visited once, so a small pickle of
// repeated memo references cannot make this walk explode.
void walk(const Value& v, std::unordered_set<const Value*>& seen) {
  if (!seen.insert(&v).second) return;
  for (const auto& item : v.items()) walk(*item, seen);
  for (const auto& [key, value] : v.entries()) {
    walk(*key, seen);
    walk(*value, seen);
  }
  if (v.is(Kind::kDict)) (void)bm::content::pickle::text_items(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value =
      bm::content::pickle::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (value.ok()) {
    std::unordered_set<const Value*> seen;
    walk(**value, seen);
  }
  return 0;
}
