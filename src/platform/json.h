// The project's JSON value: a strict reader that keeps what record readers must
// judge (repeated keys, integer versus float tokens) and a compact writer that
// keeps insertion order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace bm::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;  // insertion order; a parsed object keeps repeated keys

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kUInt, kFloat, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(int64_t i) : v_(i) {}
  Value(uint64_t u) : v_(u) {}
  Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }
  // Integer tokens only (never a token written with a fraction or exponent).
  bool is_integer() const { return kind() == Kind::kInt || kind() == Kind::kUInt; }
  bool is_number() const { return is_integer() || kind() == Kind::kFloat; }

  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  double as_double() const;  // any number
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // First member with `key`, or null when absent (or not an object).
  const Value* find(std::string_view key) const;
  // Appends a member (objects) keeping insertion order.
  Value& add(std::string key, Value v);
  void push_back(Value v) { as_array().push_back(std::move(v)); }

  // Compact JSON: no white space; floats always carry a fraction or exponent.
  std::string dump() const;
  void dump_to(std::string& out) const;

  // The value as the reader names an unexpected one: `null`, "integer `5`",
  // "string \"x\"", "sequence", "map" ...
  std::string describe() const;

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
};

// The error of a document whose values would take far more memory than its
// text (a long run of tiny tokens).
inline constexpr char kTooLarge[] = "answer too large";

// Parses one whole document; anything but white space after it is an error.
Result<Value> parse(std::string_view text);

// Escapes `s` as a JSON string literal (quotes included).
void write_string(std::string& out, std::string_view s);

// ---- Record reading --------------------------------------------------------
// A record is read from an object by key (unknown keys skipped, a declared key
// given twice refused) or from an array of its values in declaration order,
// where trailing fields that are not required may be left out.

struct Field {
  std::string_view key;
  bool required = true;
};

// The value of each declared field in declaration order; null where absent.
using Fields = std::vector<const Value*>;

// `record` names the record in messages, e.g. "struct FileEntry".
Result<Fields> read_fields(const Value& v, std::string_view record,
                           std::initializer_list<Field> fields);

std::string invalid_type(const Value& found, std::string_view expected);

// Field readers: `v` is the field's value (never null here unless the JSON was
// null). Each fails with "invalid type: {}, expected {}".
Result<std::string> read_text(const Value& v);
Result<bool> read_bool(const Value& v);
Result<uint64_t> read_u64(const Value& v);
Result<int64_t> read_i64(const Value& v);
Result<double> read_f64(const Value& v);

// Defaulted and optional fields: `v` may be absent (nullptr). A defaulted
// field refuses null; an optional one reads null as none.
Result<std::string> text_or(const Value* v, std::string fallback = {});
Result<bool> bool_or(const Value* v, bool fallback = false);
Result<uint64_t> u64_or(const Value* v, uint64_t fallback = 0);
Result<int64_t> i64_or(const Value* v, int64_t fallback = 0);
Result<double> f64_or(const Value* v, double fallback = 0.0);
Result<std::optional<std::string>> optional_text(const Value* v);
Result<std::optional<int64_t>> optional_i64(const Value* v);

// Reads a JSON array with `element` applied to each item; one bad item fails all.
template <typename T, typename F>
Result<std::vector<T>> read_list(const Value& v, F element) {
  if (!v.is_array()) return Err(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.as_array().size());
  for (const Value& item : v.as_array()) {
    Result<T> r = element(item);
    if (!r.ok()) return std::move(r).take_error();
    out.push_back(std::move(r).value());
  }
  return out;
}

Value optional_to_json(const std::optional<std::string>& s);

}  // namespace bm::json
