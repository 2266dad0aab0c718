#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace bm::json {
namespace {

constexpr size_t kMaxDepth = 128;
// The values of a document may hold this many times its text in memory, plus
// a little: records of real answers take about three; a long run of tiny
// tokens (the way a hostile answer makes a small text cost a lot) is refused.
constexpr size_t kMemoryPerTextByte = 6;
constexpr size_t kMemoryAllowance = 1 << 20;

// Builds a Value from nlohmann's SAX events so that repeated keys and the
// integer/float distinction of the text survive.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(size_t text_size) : budget_(text_size * kMemoryPerTextByte + kMemoryAllowance) {}

  bool null() override { return put(Value()); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t i) override { return put(Value(static_cast<int64_t>(i))); }
  bool number_unsigned(number_unsigned_t u) override {
    return put(Value(static_cast<uint64_t>(u)));
  }
  bool number_float(number_float_t d, const string_t&) override { return put(Value(d)); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return spend(heap_size(key_));
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (error_.empty()) {
      std::string what = ex.what();
      // nlohmann prefixes "[json.exception.parse_error.101] parse error at ...".
      auto pos = what.find("] ");
      error_ = pos == std::string::npos ? what : what.substr(pos + 2);
      (void)position;
    }
    return false;
  }

  Result<Value> finish() {
    if (!error_.empty()) return Err(error_);
    return std::move(root_);
  }
  bool failed() const { return !error_.empty(); }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  static size_t heap_size(const std::string& s) { return s.size() > 15 ? s.size() + 1 : 0; }

  // The bytes a container's buffer holds, used or not.
  static size_t buffer_size(const Value& v) {
    if (v.is_array()) return v.as_array().capacity() * sizeof(Value);
    if (v.is_object()) return v.as_object().capacity() * sizeof(Member);
    return 0;
  }

  // Counts what the values hold now; false once the document is over its
  // budget.
  bool spend(size_t bytes) {
    used_ += bytes;
    return used_ <= budget_ || fail(kTooLarge);
  }

  // Places `v` in the open container (or as the root); answers where it is.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& into = *stack_.back();
    const size_t before = buffer_size(into);
    // A full buffer doubles: refused before the larger one is made.
    const bool full = into.is_array() ? into.as_array().size() == into.as_array().capacity()
                                      : into.as_object().size() == into.as_object().capacity();
    if (full && used_ + before > budget_) {
      fail(kTooLarge);
      return nullptr;
    }
    Value* slot;
    if (into.is_array()) {
      into.push_back(std::move(v));
      slot = &into.as_array().back();
    } else {
      slot = &into.add(std::move(key_), std::move(v));
    }
    used_ += buffer_size(into) - before;
    return slot;
  }

  bool put(Value v) {
    if (!spend(v.is_string() ? heap_size(v.as_string()) : 0)) return false;
    return place(std::move(v)) && spend(0);
  }
  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    Value* slot = place(std::move(container));
    if (!slot) return false;
    stack_.push_back(slot);
    return spend(0);
  }
  bool close() {
    // What the container's growth left unused goes back now.
    Value& done = *stack_.back();
    const size_t before = buffer_size(done);
    if (done.is_array()) done.as_array().shrink_to_fit();
    if (done.is_object()) done.as_object().shrink_to_fit();
    used_ -= before - buffer_size(done);
    stack_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
  const size_t budget_;
  size_t used_ = 0;
};

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  out += s;
}

}  // namespace

double Value::as_double() const {
  switch (kind()) {
    case Kind::kInt:
      return static_cast<double>(as_int());
    case Kind::kUInt:
      return static_cast<double>(as_uint());
    default:
      return std::get<double>(v_);
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& m : as_object())
    if (m.first == key) return &m.second;
  return nullptr;
}

Value& Value::add(std::string key, Value v) {
  Object& o = as_object();
  o.emplace_back(std::move(key), std::move(v));
  return o.back().second;
}

void write_string(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void Value::dump_to(std::string& out) const {
  switch (kind()) {
    case Kind::kNull:
      out += "null";
      break;
    case Kind::kBool:
      out += as_bool() ? "true" : "false";
      break;
    case Kind::kInt:
      out += std::to_string(as_int());
      break;
    case Kind::kUInt:
      out += std::to_string(as_uint());
      break;
    case Kind::kFloat:
      write_double(out, std::get<double>(v_));
      break;
    case Kind::kString:
      write_string(out, as_string());
      break;
    case Kind::kArray: {
      out += '[';
      bool first = true;
      for (const Value& v : as_array()) {
        if (!first) out += ',';
        first = false;
        v.dump_to(out);
      }
      out += ']';
      break;
    }
    case Kind::kObject: {
      out += '{';
      bool first = true;
      for (const Member& m : as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, m.first);
        out += ':';
        m.second.dump_to(out);
      }
      out += '}';
      break;
    }
  }
}

std::string Value::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

std::string Value::describe() const {
  switch (kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return std::string("boolean `") + (as_bool() ? "true" : "false") + "`";
    case Kind::kInt:
      return "integer `" + std::to_string(as_int()) + "`";
    case Kind::kUInt:
      return "integer `" + std::to_string(as_uint()) + "`";
    case Kind::kFloat: {
      std::string s;
      write_double(s, std::get<double>(v_));
      return "floating point `" + s + "`";
    }
    case Kind::kString:
      return "string \"" + as_string() + "\"";
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
  }
  return "value";
}

Result<Value> parse(std::string_view text) {
  Builder builder(text.size());
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::json::input_format_t::json, /*strict=*/true);
  return builder.finish();
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected);
}

Result<Fields> read_fields(const Value& v, std::string_view record,
                           std::initializer_list<Field> fields) {
  Fields out(fields.size(), nullptr);
  if (v.is_object()) {
    for (const Member& m : v.as_object()) {
      size_t i = 0;
      for (const Field& f : fields) {
        if (f.key == m.first) {
          if (out[i]) return Err("duplicate field `" + m.first + "`");
          out[i] = &m.second;
        }
        ++i;
      }
    }
    size_t i = 0;
    for (const Field& f : fields) {
      if (f.required && !out[i]) return Err("missing field `" + std::string(f.key) + "`");
      ++i;
    }
    return out;
  }
  if (v.is_array()) {
    const Array& items = v.as_array();
    auto expected = std::string(record) + " with " + std::to_string(fields.size()) + " elements";
    if (items.size() > fields.size())
      return Err("invalid length " + std::to_string(items.size()) + ", expected " + expected);
    size_t i = 0;
    for (const Field& f : fields) {
      if (i < items.size()) {
        out[i] = &items[i];
      } else if (f.required) {
        return Err("invalid length " + std::to_string(items.size()) + ", expected " + expected);
      }
      ++i;
    }
    return out;
  }
  return Err(invalid_type(v, record));
}

Result<std::string> read_text(const Value& v) {
  if (!v.is_string()) return Err(invalid_type(v, "a string"));
  return v.as_string();
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_bool()) return Err(invalid_type(v, "a boolean"));
  return v.as_bool();
}

Result<uint64_t> read_u64(const Value& v) {
  if (v.kind() == Value::Kind::kUInt) return v.as_uint();
  if (v.kind() == Value::Kind::kInt) {
    if (v.as_int() >= 0) return static_cast<uint64_t>(v.as_int());
    return Err("invalid value: " + v.describe() + ", expected u64");
  }
  return Err(invalid_type(v, "u64"));
}

Result<int64_t> read_i64(const Value& v) {
  if (v.kind() == Value::Kind::kInt) return v.as_int();
  if (v.kind() == Value::Kind::kUInt) {
    if (v.as_uint() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.as_uint());
    return Err("invalid value: " + v.describe() + ", expected i64");
  }
  return Err(invalid_type(v, "i64"));
}

Result<double> read_f64(const Value& v) {
  if (!v.is_number()) return Err(invalid_type(v, "f64"));
  return v.as_double();
}

Result<std::string> text_or(const Value* v, std::string fallback) {
  if (!v) return fallback;
  return read_text(*v);
}
Result<bool> bool_or(const Value* v, bool fallback) {
  if (!v) return fallback;
  return read_bool(*v);
}
Result<uint64_t> u64_or(const Value* v, uint64_t fallback) {
  if (!v) return fallback;
  return read_u64(*v);
}
Result<int64_t> i64_or(const Value* v, int64_t fallback) {
  if (!v) return fallback;
  return read_i64(*v);
}
Result<double> f64_or(const Value* v, double fallback) {
  if (!v) return fallback;
  return read_f64(*v);
}

Result<std::optional<std::string>> optional_text(const Value* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  BM_ASSIGN_OR_RETURN(std::string s, read_text(*v));
  return std::optional<std::string>(std::move(s));
}

Result<std::optional<int64_t>> optional_i64(const Value* v) {
  if (!v || v->is_null()) return std::optional<int64_t>();
  BM_ASSIGN_OR_RETURN(int64_t i, read_i64(*v));
  return std::optional<int64_t>(i);
}

Value optional_to_json(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

}  // namespace bm::json
