// The project's JSON value: a strict reader that keeps what record readers must
// judge (repeated keys, integer versus float tokens) and a compact writer that
// keeps insertion order.
//
// A parsed document keeps its text; an array or object in it stays that
// validated text until it is first read, so parts nobody reads cost nothing
// beyond their text. Record readers walk containers without keeping them.
// Reading a parsed value through const from several threads at once is safe;
// a non-const accessor makes the container the value's own, for one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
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

// The error of a document whose values would take far more memory than its
// text (a long run of tiny tokens).
inline constexpr char kTooLarge[] = "answer too large";

// Thrown when reading a container of a parsed document would take its values
// past their budget; what() is kTooLarge. Record readers answer it as an error.
class TooLarge : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return kTooLarge; }
};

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

  Kind kind() const;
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
  // A container of a parsed document is expanded here (one level) when first
  // read; may throw TooLarge.
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Items of an array or members of an object, counted without expanding.
  size_t size() const;

  // Visit each item (arrays) or member (objects) in order without expanding
  // a container that was not read yet, stopping at the first error. `held`
  // tells whether the visited value lives as long as this one; when false it
  // is gone once the visit returns.
  using ItemVisit = std::function<Status(const Value& item, bool held)>;
  using MemberVisit = std::function<Status(std::string_view key, const Value& value, bool held)>;
  Status each_item(const ItemVisit& visit) const;
  Status each_member(const MemberVisit& visit) const;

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

  bool operator==(const Value& o) const;

 private:
  friend class Reader;
  struct Text;  // a container of a parsed document, held as its text

  explicit Value(std::shared_ptr<Text> text);
  const Value& expanded() const;
  void own();  // a container of a parsed document becomes this value's own

  std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, Array, Object,
               std::shared_ptr<Text>>
      v_;
};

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
class Fields {
 public:
  explicit Fields(size_t n) : found_(n, nullptr), kept_(n) {}
  Fields(Fields&&) = default;
  Fields& operator=(Fields&&) = default;

  const Value* operator[](size_t i) const { return found_[i]; }
  size_t size() const { return found_.size(); }
  // Keeps a copy of `v` unless it is `held` by the document.
  void set(size_t i, const Value& v, bool held);

 private:
  std::vector<const Value*> found_;
  std::vector<Value> kept_;  // never resized: found_ points into it
};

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
  BM_TRY(v.each_item([&](const Value& item, bool) -> Status {
    Result<T> r = element(item);
    if (!r.ok()) return std::move(r).take_error();
    out.push_back(std::move(r).value());
    return Ok();
  }));
  return out;
}

Value optional_to_json(std::optional<std::string> s);

}  // namespace bm::json
