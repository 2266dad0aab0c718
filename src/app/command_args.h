// Decoded arguments of one command call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bm {

struct ApkQuery {
  std::string slug;
  std::string package;
  std::string version;
  std::string current_version_name;
};

// Each kind pairs with one alternative of Args::Slot, in the same order.
enum class ArgType { kText, kOptionalText, kNumber, kApkItems };

class Args {
 public:
  using Slot = std::variant<std::string, std::optional<std::string>, double, std::vector<ApkQuery>>;

  // A key put twice keeps the later value.
  void put(std::string key, Slot value) { values_[std::move(key)] = std::move(value); }

  // Each getter expects a key the command's table entry declares.
  const std::string& text(const std::string& key) const {
    // A key that was not put throws std::out_of_range, and one holding another alternative throws
    // std::bad_variant_access; a kOptionalText value is therefore not readable here, even when it
    // has text.
    return std::get<std::string>(values_.at(key));
  }
  // Empty means a value was left out, but the key itself must still have been put.
  const std::optional<std::string>& optional_text(const std::string& key) const {
    return std::get<std::optional<std::string>>(values_.at(key));
  }
  double number(const std::string& key) const { return std::get<double>(values_.at(key)); }
  const std::vector<ApkQuery>& apk_items(const std::string& key) const {
    return std::get<std::vector<ApkQuery>>(values_.at(key));
  }

 private:
  std::map<std::string, Slot> values_;
};

}  // namespace bm
