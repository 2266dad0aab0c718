/*
 * Runs a pickle as the small stack program it is: a loop reads one opcode byte, and a switch
 * applies it to a value stack, a list of mark positions and a memo of numbered values, until STOP
 * hands over the value on top. Values are reference-counted nodes, so the stack, the memo and the
 * containers share them, and a container stays open to change only until it is put into another.
 * The first failure ends the decode with a "pickle: " message and drops whatever was built. A
 * separate lookup then turns a decoded dictionary into a sorted list with one entry for each text
 * key.
 */
#include "content/pickle.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "content/utf8.h"

namespace bm::content::pickle {

namespace {

// Compared with the PROTO operand alone. Opcodes are accepted whatever protocol the data declares,
// and data without PROTO is read too.
constexpr int kHighestProtocol = 5;

// Opcodes of the subset this reader accepts.
enum Op : uint8_t {
  kMark = '(',
  kStop = '.',
  kPop = '0',
  kPopMark = '1',
  kDup = '2',
  kBinInt = 'J',
  kBinInt1 = 'K',
  kBinInt2 = 'M',
  kNoneOp = 'N',
  kReduce = 'R',
  kBinString = 'T',
  kShortBinString = 'U',
  kBinUnicode = 'X',
  kBinBytes = 'B',
  kShortBinBytes = 'C',
  kAppend = 'a',
  kGlobal = 'c',
  kDictOp = 'd',
  kEmptyDict = '}',
  kAppends = 'e',
  kBinGet = 'h',
  kLongBinGet = 'j',
  kListOp = 'l',
  kEmptyList = ']',
  kBinPut = 'q',
  kLongBinPut = 'r',
  kSetItem = 's',
  kTupleOp = 't',
  kEmptyTuple = ')',
  kSetItems = 'u',
  kProto = 0x80,
  // The three fixed-size tuple codes must stay consecutive, because step() derives the size from
  // the distance to this one.
  kTuple1 = 0x85,
  kTuple2 = 0x86,
  kTuple3 = 0x87,
  kNewTrue = 0x88,
  kNewFalse = 0x89,
  kLong1 = 0x8a,
  kLong4 = 0x8b,
  kShortBinUnicode = 0x8c,
  kBinUnicode8 = 0x8d,
  kBinBytes8 = 0x8e,
  kMemoize = 0x94,
  kFrame = 0x95,
};

Error fail(std::string what) { return Err("pickle: " + what); }

}  // namespace

// Kept out of the unnamed namespace: Value befriends bm::content::pickle::Decoder, and a class of
// that name inside the unnamed namespace would be a different one without access to the private
// fields.
class Decoder {
 public:
  // Keeps a view of the data, not a copy, so the bytes must outlive run(). The nodes copy their
  // strings and do not depend on them afterwards.
  Decoder(std::string_view data, const Limits& limits) : data_(data), limits_(limits) {}

  // Good for one call, since position, stack and memo carry on from where they stand. Each turn
  // consumes at least the opcode byte, so the loop ends at STOP, at an error or when the data runs
  // out.
  Result<ValueRef> run() {
    while (!done_) {
      uint8_t op;
      if (!read_u8(op)) return fail("truncated data");
      BM_TRY(step(op));
    }
    return result_;
  }

 private:
  // The two callables a protocol-2 pickle of Python 3 byte strings uses.
  enum class Callable { kNone, kCodecsEncode, kBytes };

  // One stack or memo slot: either a node, with `call` at kNone, or a callable, with a null
  // `value`. Code that follows `value` has to rule out the callable first.
  struct Item {
    std::shared_ptr<Value> value;
    Callable call = Callable::kNone;
  };

  using Node = std::shared_ptr<Value>;

  // ---- input ---------------------------------------------------------------

  bool take(size_t n, std::string_view& out) {
    // Compares with what is left rather than adding to pos_: an 8-byte length such as 2**64-1
    // would wrap the sum round and pass. The subtraction cannot wrap, as pos_ never exceeds the
    // size.
    if (data_.size() - pos_ < n) return false;
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }

  bool read_u8(uint8_t& v) {
    std::string_view s;
    if (!take(1, s)) return false;
    v = static_cast<uint8_t>(s[0]);
    return true;
  }

  // Little-endian unsigned integer of `n` bytes (n <= 8).
  bool read_le(size_t n, uint64_t& v) {
    std::string_view s;
    if (!take(n, s)) return false;
    v = 0;
    // Goes from the last byte to the first, so the last ends up highest: 01 02 gives 2, then 2 *
    // 256 + 1 = 513.
    for (size_t i = n; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(s[i]);
    return true;
  }

  bool read_line(std::string_view& out) {
    const size_t end = data_.find('\n', pos_);
    if (end == std::string_view::npos) return false;
    out = data_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return true;
  }

  // ---- stack ---------------------------------------------------------------

  size_t fence() const { return marks_.empty() ? 0 : marks_.back(); }

  // The budget counts pushes and memo writes, not live values: popping gives nothing back, and DUP
  // or a memo fetch costs one even though it makes no new node.
  Status count_value() {
    if (++values_ > limits_.max_values) return fail("too many values");
    return Ok();
  }

  Status push(Item item) {
    BM_TRY(count_value());
    stack_.push_back(std::move(item));
    return Ok();
  }

  Status push_value(Node node) { return push(Item{std::move(node)}); }

  // Stops at the fence, so an opcode cannot take items from below the innermost mark. This also
  // keeps each recorded mark position within the stack.
  Result<Item> pop() {
    if (stack_.size() <= fence()) return fail("stack underflow");
    Item item = std::move(stack_.back());
    stack_.pop_back();
    return item;
  }

  // The items above the innermost mark, which is removed.
  Result<std::vector<Item>> pop_to_mark() {
    if (marks_.empty()) return fail("no mark on the stack");
    const size_t start = marks_.back();
    marks_.pop_back();
    std::vector<Item> items(std::make_move_iterator(stack_.begin() + start),
                            std::make_move_iterator(stack_.end()));
    stack_.resize(start);
    return items;
  }

  // Finds the list or dictionary that an append or set-item opcode changes, and leaves it on the
  // stack. Callers take their operands off first, so that the container is on top.
  Result<Node> top_container(Kind kind) {
    if (stack_.size() <= fence()) return fail("stack underflow");
    const Item& top = stack_.back();
    if (!top.value || top.value->kind_ != kind) return fail("operation on a value of another kind");
    // Refusing sealed containers rules out longer cycles: once b is in a, b can no longer take a.
    // It also keeps depths right, since a parent's depth is computed from the child's at the
    // moment of nesting.
    if (top.value->nested_) return fail("container changed after it was placed in another");
    return top.value;
  }

  static Node make(Kind kind) {
    auto node = std::make_shared<Value>();
    node->kind_ = kind;
    // Scalars have depth 0 and an empty container 1, so [1] stays at 1 and [[]] becomes 2.
    if (kind == Kind::kList || kind == Kind::kTuple || kind == Kind::kDict) node->depth_ = 1;
    return node;
  }

  // Places `child` inside `parent`, sealing it there.
  Result<Node> nest(const Node& parent, const Item& child) {
    if (child.call != Callable::kNone) return fail("callable used as data");
    // Catches a list fetched from the memo and appended to itself; it is not sealed yet, so
    // top_container lets it through.
    if (child.value == parent) return fail("recursive data");
    parent->depth_ = std::max(parent->depth_, child.value->depth_ + 1);
    if (parent->depth_ > limits_.max_depth) return fail("nesting too deep");
    child.value->nested_ = true;
    return child.value;
  }

  // An error part way leaves `seq` partly filled, which does no harm because the whole decode then
  // fails.
  Status fill_sequence(const Node& seq, const std::vector<Item>& items) {
    for (const Item& item : items) {
      BM_ASSIGN_OR_RETURN(Node child, nest(seq, item));
      seq->items_.push_back(std::move(child));
    }
    return Ok();
  }

  // Takes keys and values alternately, key first. Repeated keys are all kept here, and keys of any
  // kind are accepted; text_items sorts that out.
  Status fill_dict(const Node& dict, const std::vector<Item>& items) {
    if (items.size() % 2 != 0) return fail("odd number of dictionary items");
    for (size_t i = 0; i < items.size(); i += 2) {
      BM_ASSIGN_OR_RETURN(Node key, nest(dict, items[i]));
      BM_ASSIGN_OR_RETURN(Node value, nest(dict, items[i + 1]));
      dict->entries_.emplace_back(std::move(key), std::move(value));
    }
    return Ok();
  }

  Status push_tuple(std::vector<Item> items) {
    Node tuple = make(Kind::kTuple);
    BM_TRY(fill_sequence(tuple, items));
    return push_value(std::move(tuple));
  }

  Status pop_tuple(size_t n) {
    std::vector<Item> items(n);
    // The top of the stack is the last element, so the slots are filled from the back to keep the
    // written order.
    for (size_t i = n; i-- > 0;) {
      BM_ASSIGN_OR_RETURN(items[i], pop());
    }
    return push_tuple(std::move(items));
  }

  // ---- scalars -------------------------------------------------------------

  Status push_int(int64_t v) {
    Node node = make(Kind::kInt);
    node->int_ = v;
    return push_value(std::move(node));
  }

  // A two's-complement little-endian integer of `n` bytes (LONG1, LONG4).
  Status push_long(size_t n) {
    std::string_view s;
    if (!take(n, s)) return fail("truncated data");
    if (n == 0) return push_int(0);
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const bool negative = byte(n - 1) & 0x80;
    const uint8_t fill = negative ? 0xFF : 0x00;
    bool fits = true;
    // Bytes past the eighth may only repeat the sign: 01 followed by nine zero bytes is still 1.
    for (size_t i = 8; i < n && fits; ++i) fits = byte(i) == fill;
    // The eighth byte's top bit must agree with the sign of the whole. For 2**63, written as seven
    // 00, 80, 00, the number is positive but that bit is set, so it becomes kBigInt.
    if (fits && n >= 8) fits = ((byte(7) & 0x80) != 0) == negative;
    if (!fits) return push_value(make(Kind::kBigInt));
    // Starting from all ones extends the sign of a short negative: the single byte FF shifts in to
    // give -1, not 255.
    uint64_t bits = negative ? ~uint64_t{0} : 0;
    for (size_t i = std::min<size_t>(n, 8); i-- > 0;) bits = (bits << 8) | byte(i);
    return push_int(static_cast<int64_t>(bits));
  }

  Status push_string(Kind kind, size_t length_bytes, bool signed_length = false) {
    uint64_t n;
    if (!read_le(length_bytes, n)) return fail("truncated data");
    // BINSTRING declares its length as a signed 32-bit number, unlike the other string opcodes, so
    // the same four bytes FF mean -1 there and 4294967295 elsewhere.
    if (signed_length && (n & 0x80000000u)) return fail("negative length");
    std::string_view s;
    if (!take(n, s)) return fail("truncated data");
    // reduce() relies on this check when it decodes text without testing each code point.
    if (kind == Kind::kText && !is_valid_utf8(s)) return fail("text is not valid UTF-8");
    Node node = make(kind);
    node->str_.assign(s);
    return push_value(std::move(node));
  }

  // ---- memo ----------------------------------------------------------------

  Status put(uint64_t index) {
    if (stack_.size() <= fence()) return fail("stack underflow");
    BM_TRY(count_value());
    // Shares the node rather than copying it, so a list memoised while empty shows its later
    // elements through the memo too. A repeated index replaces the earlier entry. The stack is
    // left as it was.
    memo_[index] = stack_.back();
    return Ok();
  }

  Status get(uint64_t index) {
    auto it = memo_.find(index);
    if (it == memo_.end()) return fail("memo entry missing");
    return push(it->second);
  }

  // ---- calls ---------------------------------------------------------------

  Status global() {
    // The operand is two lines, each ended by a newline: module, then name. Both must match one of
    // the pairs below exactly; nothing is imported or looked up.
    std::string_view module, name;
    if (!read_line(module) || !read_line(name)) return fail("truncated data");
    Callable call = Callable::kNone;
    if (module == "_codecs" && name == "encode") call = Callable::kCodecsEncode;
    if (module == "__builtin__" && name == "bytes") call = Callable::kBytes;
    if (call == Callable::kNone) return fail("global not allowed");
    return push(Item{nullptr, call});
  }

  // Expects the callable below its argument tuple and replaces both with a byte string computed
  // here. bytes() gives an empty one; the encode call turns each code point into one byte, so the
  // UTF-8 pair C3 BF (U+00FF) becomes FF.
  Status reduce() {
    BM_ASSIGN_OR_RETURN(Item args, pop());
    BM_ASSIGN_OR_RETURN(Item callable, pop());
    if (callable.call == Callable::kNone || !args.value || !args.value->is(Kind::kTuple)) {
      return fail("call not allowed");
    }
    const std::vector<ValueRef>& a = args.value->items_;
    Node bytes = make(Kind::kBytes);
    if (callable.call == Callable::kBytes) {
      if (!a.empty()) return fail("call not allowed");
    } else {
      if (a.size() != 2 || !a[0]->is(Kind::kText) || !a[1]->is(Kind::kText) ||
          a[1]->str_ != "latin1") {
        return fail("call not allowed");
      }
      const std::string& text = a[0]->str_;
      for (size_t pos = 0; pos < text.size();) {
        // Also moves `pos` past the code point, which is what advances the loop.
        const char32_t cp = *next_code_point(text, pos);  // valid: checked when read
        if (cp > 0xFF) return fail("text not encodable as latin1");
        bytes->str_.push_back(static_cast<char>(cp));
      }
    }
    return push_value(std::move(bytes));
  }

  // ---- one opcode ----------------------------------------------------------

  Status step(uint8_t op) {
    uint64_t n;
    switch (op) {
      case kProto:
        if (!read_le(1, n)) return fail("truncated data");
        if (n > kHighestProtocol) return fail("unsupported protocol");
        return Ok();
      case kFrame:
        if (!read_le(8, n)) return fail("truncated data");
        // The frame length is only checked against the remaining data; the opcodes inside are then
        // read like any others.
        if (n > data_.size() - pos_) return fail("frame beyond the data");
        return Ok();
      case kStop: {
        // Items still below the result are ignored. The callable check that follows guarantees
        // that a successful decode returns a non-null value.
        BM_ASSIGN_OR_RETURN(Item top, pop());
        if (top.call != Callable::kNone) return fail("callable used as data");
        result_ = std::move(top.value);
        done_ = true;
        return Ok();
      }
      case kMark:
        // Marks are not values and escape count_value, so they get their own limit.
        if (marks_.size() >= limits_.max_values) return fail("too many marks");
        marks_.push_back(stack_.size());
        return Ok();
      case kPop:
        // With nothing above the innermost mark, POP removes the mark itself; with no mark either,
        // it is an underflow.
        if (stack_.size() > fence()) {
          stack_.pop_back();
          return Ok();
        }
        return pop_to_mark().ok() ? Ok() : fail("stack underflow");
      case kPopMark:
        return pop_to_mark().ok() ? Ok() : fail("no mark on the stack");
      case kDup:
        if (stack_.size() <= fence()) return fail("stack underflow");
        return push(stack_.back());

      case kNoneOp:
        return push_value(make(Kind::kNone));
      case kNewTrue:
      case kNewFalse: {
        Node node = make(Kind::kBool);
        node->int_ = op == kNewTrue;
        return push_value(std::move(node));
      }
      case kBinInt1:
      case kBinInt2:
        if (!read_le(op == kBinInt1 ? 1 : 2, n)) return fail("truncated data");
        // One- and two-byte integers are unsigned, so FF is 255. The four-byte form below is
        // signed, and FF FF FF FF is -1.
        return push_int(static_cast<int64_t>(n));
      case kBinInt:
        if (!read_le(4, n)) return fail("truncated data");
        return push_int(static_cast<int32_t>(static_cast<uint32_t>(n)));
      case kLong1:
        if (!read_le(1, n)) return fail("truncated data");
        return push_long(n);
      case kLong4:
        if (!read_le(4, n)) return fail("truncated data");
        if (n & 0x80000000u) return fail("negative length");
        return push_long(n);

      case kShortBinString:
        return push_string(Kind::kBytes, 1);
      case kBinString:
        return push_string(Kind::kBytes, 4, /*signed_length=*/true);
      case kShortBinBytes:
        return push_string(Kind::kBytes, 1);
      case kBinBytes:
        return push_string(Kind::kBytes, 4);
      case kBinBytes8:
        return push_string(Kind::kBytes, 8);
      case kShortBinUnicode:
        return push_string(Kind::kText, 1);
      case kBinUnicode:
        return push_string(Kind::kText, 4);
      case kBinUnicode8:
        return push_string(Kind::kText, 8);

      case kEmptyList:
        return push_value(make(Kind::kList));
      case kEmptyTuple:
        return push_value(make(Kind::kTuple));
      case kEmptyDict:
        return push_value(make(Kind::kDict));
      case kListOp: {
        BM_ASSIGN_OR_RETURN(std::vector<Item> items, pop_to_mark());
        Node list = make(Kind::kList);
        BM_TRY(fill_sequence(list, items));
        return push_value(std::move(list));
      }
      case kTupleOp: {
        BM_ASSIGN_OR_RETURN(std::vector<Item> items, pop_to_mark());
        return push_tuple(std::move(items));
      }
      case kTuple1:
      case kTuple2:
      case kTuple3:
        return pop_tuple(op - kTuple1 + 1);
      case kDictOp: {
        BM_ASSIGN_OR_RETURN(std::vector<Item> items, pop_to_mark());
        Node dict = make(Kind::kDict);
        BM_TRY(fill_dict(dict, items));
        return push_value(std::move(dict));
      }
      case kAppend: {
        BM_ASSIGN_OR_RETURN(Item item, pop());
        BM_ASSIGN_OR_RETURN(Node list, top_container(Kind::kList));
        return fill_sequence(list, {item});
      }
      case kAppends: {
        BM_ASSIGN_OR_RETURN(std::vector<Item> items, pop_to_mark());
        BM_ASSIGN_OR_RETURN(Node list, top_container(Kind::kList));
        return fill_sequence(list, items);
      }
      case kSetItem: {
        std::vector<Item> items(2);
        // The value lies above its key, so it comes off first; fill_dict wants the key in slot 0.
        BM_ASSIGN_OR_RETURN(items[1], pop());
        BM_ASSIGN_OR_RETURN(items[0], pop());
        BM_ASSIGN_OR_RETURN(Node dict, top_container(Kind::kDict));
        return fill_dict(dict, items);
      }
      case kSetItems: {
        BM_ASSIGN_OR_RETURN(std::vector<Item> items, pop_to_mark());
        BM_ASSIGN_OR_RETURN(Node dict, top_container(Kind::kDict));
        return fill_dict(dict, items);
      }

      case kBinPut:
      case kLongBinPut:
        if (!read_le(op == kBinPut ? 1 : 4, n)) return fail("truncated data");
        return put(n);
      case kMemoize:
        // MEMOIZE carries no index: the number of entries so far is the next one, counting from 0.
        return put(memo_.size());
      case kBinGet:
      case kLongBinGet:
        if (!read_le(op == kBinGet ? 1 : 4, n)) return fail("truncated data");
        return get(n);

      case kGlobal:
        return global();
      case kReduce:
        return reduce();
    }
    // Opcodes without a case above leave the switch and fail here, since their operand length is
    // unknown and the reader could not find the next opcode.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", op);
    return fail(std::string("unsupported opcode ") + hex);
  }

  std::string_view data_;
  Limits limits_;
  size_t pos_ = 0;
  size_t values_ = 0;
  std::vector<Item> stack_;
  // Stack heights at each open mark, innermost last. The last one is the fence that pops may not
  // cross.
  std::vector<size_t> marks_;
  std::unordered_map<uint64_t, Item> memo_;
  ValueRef result_;
  bool done_ = false;
};

Result<ValueRef> decode(std::string_view data, const Limits& limits) {
  return Decoder(data, limits).run();
}

// The views and pointers refer to nodes owned by `dict`, so the result is usable only while that
// value is alive.
std::vector<std::pair<std::string_view, const Value*>> text_items(const Value& dict) {
  std::vector<std::pair<std::string_view, const Value*>> items;
  for (const auto& [key, value] : dict.entries()) {
    if (key->is(Kind::kText)) items.emplace_back(key->as_string(), value.get());
  }
  // Stability matters: equal keys stay in insertion order, so the last of a run is the one written
  // last. Entries b:1, B:4, b:5 sort to B:4, b:1, b:5, and the loop below drops b:1.
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of a run of equal keys keep the last, as a Python dictionary does.
  std::vector<std::pair<std::string_view, const Value*>> out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i + 1 < items.size() && items[i + 1].first == items[i].first) continue;
    out.push_back(items[i]);
  }
  return out;
}

}  // namespace bm::content::pickle
