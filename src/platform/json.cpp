/*
 * Parses JSON in two passes and reads records out of the result. The first pass lets nlohmann
 * check the text and builds nothing; after that a shared Document keeps a copy of the text, and
 * small scanners read values from it without bounds checks. A container starts as a Value::Text, a
 * mere position in that text, and can be walked or written as it stands; as_array, as_object, find
 * and comparison expand it by one level, once, against the document's memory budget. The readers
 * at the end turn values into plain types or errors that name what was found and what was
 * expected.
 */
#include "platform/json.h"

#include <locale.h>

#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

namespace bm::json {
namespace {

// The 129th nested bracket is refused. The limit also bounds how deep dump_to and comparison can
// recurse on a parsed value.
constexpr size_t kMaxDepth = 128;
// The values read out of a document may hold this many times its text in
// memory, plus a little: records of real answers take about three; reading a
// long run of tiny tokens at once (the way a hostile answer makes a small text
// cost a lot) is refused.
constexpr size_t kMemoryPerTextByte = 6;
// Lets small documents expand freely: a 1000-byte text may hold 6000 + 1048576 bytes.
constexpr size_t kMemoryAllowance = 1 << 20;

// Checks a whole document with nlohmann's strict reader; builds nothing.
class Validator : public nlohmann::json_sax<nlohmann::json> {
 public:
  // A handler answers true to let nlohmann go on and false to stop it. Values are dropped here
  // because Reader reads them from the text later.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  // nlohmann calls this for its binary formats, not for JSON text.
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // A message that is already there stays, so the first cause is the one reported.
    if (error_.empty()) {
      std::string what = ex.what();
      // nlohmann prefixes "[json.exception.parse_error.101] parse error at ...".
      auto pos = what.find("] ");
      // Cuts the library's bracketed prefix, leaving "parse error at ...". Without a "] " the text
      // is kept whole.
      error_ = pos == std::string::npos ? what : what.substr(pos + 2);
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool open() {
    // Checked before counting, so depth_ never exceeds the limit, and 128 open containers are
    // still accepted.
    if (depth_ >= kMaxDepth) return fail("recursion limit exceeded");
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  size_t depth_ = 0;
  std::string error_;
};

// ---- Scanning validated text -------------------------------------------
// Every function below reads text the Validator accepted, which ends in a
// NUL (std::string), so the scans need no bounds.

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A NUL is not a space, so this also stops at the end of the text.
const char* skip_space(const char* p) {
  while (is_space(*p)) ++p;
  return p;
}

// `p` at the opening quote; answers the byte after the closing one.
const char* skip_string(const char* p) {
  for (++p;; ++p) {
    if (*p == '\\') {
      ++p;
    } else if (*p == '"') {
      return p + 1;
    }
  }
}

const char* skip_container(const char* p) {
  // One counter serves both bracket kinds, because validated text is known to pair them correctly.
  size_t depth = 0;
  for (;; ++p) {
    switch (*p) {
      case '"':
        // Strings are jumped over so that brackets inside them do not count, as in ["]"]. The step
        // back by one makes up for the loop's own ++p.
        p = skip_string(p) - 1;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (--depth == 0) return p + 1;
        break;
      default:
        break;
    }
  }
}

// The NUL test matters for a document that is a lone number, where no comma or bracket follows.
const char* skip_scalar(const char* p) {
  while (*p && !is_space(*p) && *p != ',' && *p != ']' && *p != '}') ++p;
  return p;
}

// `p` must be at the first byte of the value, with the space before it already skipped.
const char* skip_value(const char* p) {
  if (*p == '"') return skip_string(p);
  if (*p == '[' || *p == '{') return skip_container(p);
  return skip_scalar(p);
}

unsigned hex4(const char* p) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10. Digits sort below
    // the letters, which makes the one comparison enough.
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// For example 0xe9 takes the two-byte form: 0xc0 | 3 and 0x80 | 0x29 give C3 A9. Code point 0 is
// appended as a NUL byte, so a decoded string may contain one.
void put_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The content of the string literal between `b` (after the opening quote)
// and `e` (the closing quote).
std::string decode_string(const char* b, const char* e) {
  // Most of the work is avoided when there is no escape: the bytes are copied in one go.
  const char* esc = static_cast<const char*>(std::memchr(b, '\\', e - b));
  if (!esc) return std::string(b, e);
  std::string out(b, esc);
  // An escape is never shorter than what it stands for, so the literal's length is room enough for
  // the result.
  out.reserve(e - b);
  for (const char* p = esc; p < e; ++p) {
    if (*p != '\\') {
      out += *p;
      continue;
    }
    // Each case leaves `p` on the last byte it used, and the loop's ++p then moves to the next.
    switch (*++p) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned cp = hex4(p + 1);
        p += 4;
        if (cp >= 0xd800 && cp < 0xdc00) {  // a surrogate pair: "\uD83D\uDE00"
          // Here `p` is on the last digit of the first half, so the second half's digits begin at
          // p + 3, after its backslash and u. For the pair above, 0x10000 + (0x3d << 10) + 0x200
          // gives 0x1f600. The validator refuses half a pair, so the second half is there.
          cp = 0x10000 + ((cp - 0xd800) << 10) + (hex4(p + 3) - 0xdc00);
          p += 6;
        }
        put_utf8(out, cp);
        break;
      }
      default:  // '"', '\\', '/'
        out += *p;
    }
  }
  return out;
}

// As nlohmann reads numbers: an integer token is unsigned when it has no
// sign, signed with one, and a float only when it overflows both.
Value decode_number(const char* b, const char* e) {
  const std::string_view token(b, e - b);
  // A dot or exponent makes a float even of a whole number, so 1.0 and 1e2 skip the integer
  // branches.
  if (token.find_first_of(".eE") == std::string_view::npos) {
    if (*b == '-') {
      int64_t i;
      if (std::from_chars(b, e, i).ec == std::errc()) return Value(i);
    } else {
      uint64_t u;
      // 18446744073709551615 still fits here; one more overflows and falls through to the double
      // below.
      if (std::from_chars(b, e, u).ec == std::errc()) return Value(u);
    }
  }
  double d;
  if (std::from_chars(b, e, d).ec == std::errc()) return Value(d);
  // Out of range: infinity or a tiny number, as strtod answers.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // from_chars stores nothing when the result is out of range, so the token is read again: 1e-400
  // gives 0. The fixed "C" locale keeps the dot as the decimal point whatever locale the process
  // has set.
  return Value(strtod_l(std::string(token).c_str(), nullptr, c_locale));
}

// Strings up to 15 bytes are counted as stored inside the string object and cost nothing extra; 16
// bytes count as 17 with the closing NUL.
size_t heap_size(const std::string& s) { return s.size() > 15 ? s.size() + 1 : 0; }

}  // namespace

// The document a parse keeps: its text, and what its expanded containers hold.
struct Document {
  Document(std::string_view t)
      : text(t), budget(t.size() * kMemoryPerTextByte + kMemoryAllowance) {}

  // An own copy, so the caller's buffer may go after parse. It is const because containers refer
  // to it by offset and walks hand out views into it.
  const std::string text;
  const size_t budget;
  // Bytes charged by the expansions now alive. Atomic because containers of one document may be
  // expanded on different threads.
  std::atomic<size_t> used{0};
};

// A container not yet read: a position in the document plus, later, its expansion. Copies of a
// Value share one Text and so one expansion. Children point to the document and not to their
// parent, so no ownership cycle arises.
struct Value::Text {
  Text(std::shared_ptr<Document> d, size_t b) : doc(std::move(d)), begin(b) {}
  // Gives the budget back, so expanding and dropping parts of a large document in turn does not
  // use it up.
  ~Text() { doc->used -= charged; }

  const char* at() const { return doc->text.data() + begin; }

  const std::shared_ptr<Document> doc;
  const size_t begin;  // the opening bracket
  std::once_flag once;
  // Lets size and the visits see whether `full` may be read without entering call_once.
  std::atomic<bool> ready{false};
  Value full;  // the expanded container, once ready
  size_t charged = 0;
};

// Reads values out of a document's validated text.
class Reader {
 public:
  // The value at `p`; `p` moves past it.
  static Value value_at(const std::shared_ptr<Document>& doc, const char*& p) {
    // A container is only skipped, not read, so the cost is a scan and one small object however
    // much it holds.
    const char* start = p;
    switch (*p) {
      case '[':
      case '{':
        p = skip_container(p);
        return Value(std::make_shared<Value::Text>(doc, start - doc->text.data()));
      case '"':
        p = skip_string(p);
        // The two offsets leave out the quotes.
        return Value(decode_string(start + 1, p - 1));
      case 't':
        // The text is validated, so the first letter settles which word it is and only its length
        // is needed.
        p += 4;
        return Value(true);
      case 'f':
        p += 5;
        return Value(false);
      case 'n':
        p += 4;
        return Value();
      default:
        p = skip_scalar(p);
        return decode_number(start, p);
    }
  }

  static Value root(const std::shared_ptr<Document>& doc) {
    const char* p = skip_space(doc->text.data());
    return value_at(doc, p);
  }

  // Calls `each(p)` with `p` at each item (arrays) or member key (objects);
  // `each` answers the position after what it read.
  template <typename F>
  static Status walk(const Value::Text& t, F each) {
    const char* p = skip_space(t.at() + 1);
    // An empty container has to be caught here, since the loop expects an item at once.
    if (*p == ']' || *p == '}') return Ok();
    for (;;) {
      Result<const char*> next = each(p);
      // An error from the visitor ends the walk and goes to the caller.
      if (!next.ok()) return std::move(next).take_error();
      p = skip_space(*next);
      // After an item, validated text has a comma or the closing bracket, so anything but a comma
      // is the end.
      if (*p != ',') return Ok();
      p = skip_space(p + 1);
    }
  }

  static size_t count(const Value::Text& t) {
    size_t n = 0;
    const bool object = *t.at() == '{';
    (void)walk(t, [&](const char* p) -> Result<const char*> {
      ++n;
      // Steps over the key, the space before the colon, the colon itself and the space after it,
      // which leaves `p` at the value.
      if (object) p = skip_space(skip_space(skip_string(p)) + 1);
      return skip_value(p);
    });
    return n;
  }

  static Status items(const Value::Text& t, const Value::ItemVisit& visit) {
    return walk(t, [&](const char* p) -> Result<const char*> {
      Value item = value_at(t.doc, p);
      // False says the item is a temporary that dies after the visit, so a visitor that wants it
      // later must copy it.
      BM_TRY(visit(item, false));
      return p;
    });
  }

  static Status members(const Value::Text& t, const Value::MemberVisit& visit) {
    // Holds a decoded key for the length of one visit and is overwritten by the next escaped key.
    std::string escaped;
    return walk(t, [&](const char* p) -> Result<const char*> {
      const char* key_end = skip_string(p);
      // Normally a view into the document without a copy. The length leaves out both quotes: "ab"
      // spans 4 bytes and gives 2.
      std::string_view key(p + 1, key_end - p - 2);
      if (key.find('\\') != std::string_view::npos) {
        escaped = decode_string(p + 1, key_end - 1);
        key = escaped;
      }
      p = skip_space(skip_space(key_end) + 1);
      Value value = value_at(t.doc, p);
      BM_TRY(visit(key, value, false));
      return p;
    });
  }

  // Expands `t` one level into t.full, charging the document's budget for
  // what it holds; throws TooLarge past it.
  static void expand(Value::Text& t) {
    Document& doc = *t.doc;
    size_t spent = 0;
    auto charge = [&](size_t bytes) {
      // fetch_add answers the old total, so the new bytes are added again for the comparison.
      // Adding first and checking afterwards keeps two threads from both taking the last of the
      // budget.
      if (doc.used.fetch_add(bytes) + bytes > doc.budget) {
        // Returns the refused bytes and those charged earlier in this expansion: t.charged is not
        // set yet, so the destructor would not return them.
        doc.used -= bytes + spent;
        throw TooLarge();
      }
      spent += bytes;
    };
    // What a value costs beyond its own slot: the heap part of a string, or the Text object with
    // 32 bytes more. Numbers, booleans and null cost nothing extra.
    auto held = [&](const Value& v) {
      if (v.is_string()) return heap_size(v.as_string());
      return std::holds_alternative<std::shared_ptr<Value::Text>>(v.v_) ? sizeof(Value::Text) + 32
                                                                        : size_t{0};
    };
    // Counting first lets the slots be charged before they are reserved, so an array of countless
    // tiny items is refused before its memory is taken.
    const size_t n = count(t);
    if (*t.at() == '[') {
      charge(n * sizeof(Value));
      Array a;
      a.reserve(n);
      (void)items(t, [&](const Value& item, bool) {
        charge(held(item));
        a.push_back(item);
        return Ok();
      });
      t.full = Value(std::move(a));
    } else {
      charge(n * sizeof(Member));
      Object o;
      o.reserve(n);
      (void)members(t, [&](std::string_view key, const Value& value, bool) {
        // The same rule as heap_size, applied to the view before a string is made of it.
        charge(key.size() > 15 ? key.size() + 1 : 0);
        charge(held(value));
        o.emplace_back(std::string(key), value);
        return Ok();
      });
      t.full = Value(std::move(o));
    }
    t.charged = spent;
    // Must come after `full` is set. The release pairs with the acquire loads in size, each_item
    // and each_member: whoever sees true also sees the finished expansion.
    t.ready.store(true, std::memory_order_release);
  }
};

namespace {

void write_double(std::string& out, double d) {
  // JSON has no infinity or NaN, so these are written as null and do not read back as numbers.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // which fits well within the buffer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  // Turns 1e+30 into 1e30.
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  // Keeps a whole number a float when it is read again: 3 becomes 3.0, while 1e30 already counts
  // as one.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  out += s;
}

}  // namespace

Value::Value(std::shared_ptr<Text> text) : v_(std::move(text)) {}

// The opening bracket tells the kind, so asking for it expands nothing.
Value::Kind Value::kind() const {
  if (const auto* t = std::get_if<std::shared_ptr<Text>>(&v_))
    return *(*t)->at() == '[' ? Kind::kArray : Kind::kObject;
  // Holds only while the order of Kind matches the order of the variant's alternatives.
  return static_cast<Kind>(v_.index());
}

// A value that is not an unread container answers itself. Threads that ask for the same container
// at once wait for one expansion. If that throws TooLarge, call_once stays open and a later call
// tries again.
const Value& Value::expanded() const {
  const auto* t = std::get_if<std::shared_ptr<Text>>(&v_);
  if (!t) return *this;
  Text& text = **t;
  std::call_once(text.once, [&] { Reader::expand(text); });
  return text.full;
}

// A value of another kind makes std::get throw, so callers check the kind first.
const Array& Value::as_array() const { return std::get<Array>(expanded().v_); }
const Object& Value::as_object() const { return std::get<Object>(expanded().v_); }

// Turns a shared, unread container into a plain one of this value's own before it is changed, so
// other values that share the text do not see the change.
void Value::own() {
  const auto* t = std::get_if<std::shared_ptr<Text>>(&v_);
  if (!t) return;
  // This copy keeps the Text alive while v_ is replaced. With v_ it makes the count of 2 that
  // means nobody else holds it.
  std::shared_ptr<Text> text = *t;
  Value& full = const_cast<Value&>(expanded());
  // Nobody else shares the text: its expansion can move out.
  Value mine = text.use_count() == 2 ? std::move(full) : full;
  v_ = std::move(mine.v_);
}

Array& Value::as_array() {
  own();
  return std::get<Array>(v_);
}

Object& Value::as_object() {
  own();
  return std::get<Object>(v_);
}

size_t Value::size() const {
  if (const auto* t = std::get_if<std::shared_ptr<Text>>(&v_)) {
    // Before expansion each call scans the container's text again, so keep the result when it is
    // needed more than once.
    if (!(*t)->ready.load(std::memory_order_acquire)) return Reader::count(**t);
    return (*t)->full.size();
  }
  if (const auto* a = std::get_if<Array>(&v_)) return a->size();
  if (const auto* o = std::get_if<Object>(&v_)) return o->size();
  // Other kinds have no size, a string included.
  return 0;
}

Status Value::each_item(const ItemVisit& visit) const {
  if (const auto* t = std::get_if<std::shared_ptr<Text>>(&v_)) {
    // An unexpanded array is read item by item without filling the expansion, so a long one can be
    // visited without charging the budget.
    if (!(*t)->ready.load(std::memory_order_acquire)) return Reader::items(**t, visit);
  }
  if (!is_array()) return Ok();
  // True says the item lives in the array itself, so a visitor may keep a pointer for as long as
  // the array stays unchanged.
  for (const Value& item : as_array()) BM_TRY(visit(item, true));
  return Ok();
}

Status Value::each_member(const MemberVisit& visit) const {
  if (const auto* t = std::get_if<std::shared_ptr<Text>>(&v_)) {
    if (!(*t)->ready.load(std::memory_order_acquire)) return Reader::members(**t, visit);
  }
  if (!is_object()) return Ok();
  for (const Member& m : as_object()) BM_TRY(visit(m.first, m.second, true));
  return Ok();
}

double Value::as_double() const {
  switch (kind()) {
    case Kind::kInt:
      // Integers beyond 2^53 may be rounded.
      return static_cast<double>(as_int());
    case Kind::kUInt:
      return static_cast<double>(as_uint());
    default:
      return std::get<double>(v_);
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  // Expands the object and searches it in order, so the first of two equal keys wins. The pointer
  // leads into the object and is good only while that lives unchanged.
  for (const Member& m : as_object())
    if (m.first == key) return &m.second;
  return nullptr;
}

Value& Value::add(std::string key, Value v) {
  Object& o = as_object();
  // Appends without looking for an equal key. The reference returned below should be used before
  // the next add, which may move the members.
  o.emplace_back(std::move(key), std::move(v));
  return o.back().second;
}

bool Value::operator==(const Value& o) const {
  // Kinds must match exactly: a signed 1 and an unsigned 1 differ, though both are written as 1.
  if (kind() != o.kind()) return false;
  // Containers are compared by content, which expands both sides. Comparing the variants directly
  // would only tell whether they share one Text.
  if (is_array()) return as_array() == o.as_array();
  if (is_object()) return as_object() == o.as_object();
  return v_ == o.v_;
}

void write_string(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  // Read as unsigned, since a UTF-8 byte above 0x7f could otherwise be negative and pass for a
  // control character below.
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

// Containers are written by walking them, so writing a parsed document
// expands nothing.
void Value::dump_to(std::string& out) const {
  // Appends to `out` and does not clear it, which lets nested values write into the same string.
  bool first = true;
  auto comma = [&] {
    if (!first) out += ',';
    first = false;
  };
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
      // Read straight from the variant, which is what keeps a float apart from the integers
      // written above.
      write_double(out, std::get<double>(v_));
      break;
    case Kind::kString:
      write_string(out, as_string());
      break;
    case Kind::kArray:
      out += '[';
      (void)each_item([&](const Value& v, bool) {
        comma();
        v.dump_to(out);
        return Ok();
      });
      out += ']';
      break;
    case Kind::kObject:
      out += '{';
      (void)each_member([&](std::string_view key, const Value& v, bool) {
        comma();
        write_string(out, key);
        out += ':';
        v.dump_to(out);
        return Ok();
      });
      out += '}';
      break;
  }
}

std::string Value::dump() const {
  std::string out;
  dump_to(out);
  return out;
}

// Scalars are shown with their value, but containers only by kind, so a message about a large
// container stays short and expands nothing. A string goes in as it is, without escapes.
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
  Validator validator;
  // Strict mode refuses text after the document. The result is not needed, because a refusal
  // leaves a message in the validator.
  nlohmann::json::sax_parse(text.begin(), text.end(), &validator,
                            nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!validator.error().empty()) return Err(validator.error());
  // The validator stops at a NUL as at the end of the text; no valid
  // document holds one, so one here is where trailing bytes begin.
  if (text.find('\0') != std::string_view::npos) return Err("trailing characters");
  // The validator skips one leading byte-order mark; the scans must too.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Done only after validation, so positions in error messages count from the text as given.
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return Reader::root(std::make_shared<Document>(text));
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected);
}

// Records where field `i` was found. A value that is about to go is copied into kept_; a held one
// is only pointed to, so the Fields must not outlive the value they were read from.
void Fields::set(size_t i, const Value& v, bool held) {
  if (!held) {
    kept_[i] = v;
    found_[i] = &kept_[i];
  } else {
    found_[i] = &v;
  }
}

// Reads a record written as an object or as an array in field order. Unknown keys are ignored. A
// null counts as present, so it satisfies `required` here and is judged by the reader of that
// field.
Result<Fields> read_fields(const Value& v, std::string_view record,
                           std::initializer_list<Field> fields) {
  Fields out(fields.size());
  if (v.is_object()) {
    BM_TRY(v.each_member([&](std::string_view key, const Value& value, bool held) -> Status {
      size_t i = 0;
      for (const Field& f : fields) {
        if (f.key == key) {
          // A slot already filled means the key came before. Repeats are refused here, unlike in
          // find, which takes the first.
          if (out[i]) return Err("duplicate field `" + std::string(key) + "`");
          out.set(i, value, held);
        }
        ++i;
      }
      return Ok();
    }));
    size_t i = 0;
    for (const Field& f : fields) {
      if (f.required && !out[i]) return Err("missing field `" + std::string(f.key) + "`");
      ++i;
    }
    return out;
  }
  if (v.is_array()) {
    const size_t n = v.size();
    auto expected = std::string(record) + " with " + std::to_string(fields.size()) + " elements";
    auto invalid = [&] {
      return Err("invalid length " + std::to_string(n) + ", expected " + expected);
    };
    // Has to come before the items are stored, since the index below runs up to n - 1 and must
    // stay within the slots.
    if (n > fields.size()) return invalid();
    size_t i = 0;
    for (const Field& f : fields) {
      // A short array passes if only optional fields are left out. With three fields and the last
      // optional, two items are enough, while one item gives "invalid length 1".
      if (i >= n && f.required) return invalid();
      ++i;
    }
    i = 0;
    BM_TRY(v.each_item([&](const Value& item, bool held) {
      out.set(i++, item, held);
      return Ok();
    }));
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

// A parsed number without a sign arrives as unsigned, and the signed branch serves negative tokens
// and values built in code. Floats are refused, even 1.0.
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
    // The largest accepted value is 9223372036854775807; one more would turn negative in the cast.
    if (v.as_uint() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v.as_uint());
    return Err("invalid value: " + v.describe() + ", expected i64");
  }
  return Err(invalid_type(v, "i64"));
}

Result<double> read_f64(const Value& v) {
  // Integers are accepted as well and converted.
  if (!v.is_number()) return Err(invalid_type(v, "f64"));
  return v.as_double();
}

// The fallback is for a field that is absent, seen as a null pointer. A JSON null is present and
// fails with a type error, and the same holds for the four readers below.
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
  // Unlike text_or, this treats an absent field and a JSON null alike, and a value of another type
  // is still an error.
  if (!v || v->is_null()) return std::optional<std::string>();
  BM_ASSIGN_OR_RETURN(std::string s, read_text(*v));
  return std::optional<std::string>(std::move(s));
}

Result<std::optional<int64_t>> optional_i64(const Value* v) {
  if (!v || v->is_null()) return std::optional<int64_t>();
  BM_ASSIGN_OR_RETURN(int64_t i, read_i64(*v));
  return std::optional<int64_t>(i);
}

// None becomes null, which optional_text reads back as none.
Value optional_to_json(std::optional<std::string> s) { return s ? Value(std::move(*s)) : Value(); }

}  // namespace bm::json
