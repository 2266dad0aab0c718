/*
 * Checks the pickle reader from both sides: fixture files and hand-written opcode strings that
 * must decode to given values, and malformed or oversized input that must fail. Accepted input
 * goes through a helper that reports the error and returns null, so each test asserts the pointer
 * before using it. Refusals are mostly compared by their full message, which shows which check
 * stopped the decode. The fixtures are found through the BM_SOURCE_DIR environment variable, which
 * has to be set for the run.
 */
#include "content/pickle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace bm::content::pickle {
namespace {

using namespace std::string_literals;

// A file that cannot be opened yields an empty string, which then shows up as a "truncated data"
// failure in the decode.
std::string corpus_file(const std::string& name) {
  std::ifstream in(
      std::string(std::getenv("BM_SOURCE_DIR")) + "/src/content/fuzz/corpus/pickle/" + name,
      std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a function
// that returns one.
ValueRef decode_ok(const std::string& data) {
  auto r = decode(data);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : nullptr;
}

// Written by Python's pickle module (make_fixtures.py) at each protocol:
// [1, -1, 255, 65536, -2**31, 2**63-1, -2**63, 2**64, None, True, False,
//  "tèxt", b"", b"\xff\x00", (), (1,), (1, 2), (1, 2, 3), {"k": [b"v"]}]
TEST(Pickle, ReadsWhatPythonWritesAtProtocols2To5) {
  for (int protocol : {2, 4, 5}) {
    SCOPED_TRACE(protocol);
    ValueRef v = decode_ok(corpus_file("sample_p" + std::to_string(protocol) + ".pickle"));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->is(Kind::kList));
    const auto& it = v->items();
    ASSERT_EQ(it.size(), 19u);
    const int64_t ints[] = {1, -1, 255, 65536, INT32_MIN, INT64_MAX, INT64_MIN};
    // The first seven elements fit 64 bits, the two extremes included. The eighth, 2**64, does not
    // and is checked only for its kind, as its value is not kept.
    for (size_t i = 0; i < 7; ++i) {
      ASSERT_TRUE(it[i]->is(Kind::kInt)) << i;
      EXPECT_EQ(it[i]->as_int(), ints[i]);
    }
    EXPECT_TRUE(it[7]->is(Kind::kBigInt));
    EXPECT_TRUE(it[8]->is(Kind::kNone));
    ASSERT_TRUE(it[9]->is(Kind::kBool));
    EXPECT_TRUE(it[9]->as_bool());
    EXPECT_FALSE(it[10]->as_bool());
    ASSERT_TRUE(it[11]->is(Kind::kText));
    EXPECT_EQ(it[11]->as_string(), "t\xc3\xa9xt");
    // Byte strings stay bytes; at protocol 2 they arrive through the two calls.
    ASSERT_TRUE(it[12]->is(Kind::kBytes));
    EXPECT_EQ(it[12]->as_string(), "");
    ASSERT_TRUE(it[13]->is(Kind::kBytes));
    EXPECT_EQ(it[13]->as_string(), "\xff\x00"s);
    // Elements 14 to 17 are the tuples of zero to three items, so the index offset equals the
    // expected size.
    for (size_t n = 0; n < 4; ++n) {
      ASSERT_TRUE(it[14 + n]->is(Kind::kTuple));
      EXPECT_EQ(it[14 + n]->items().size(), n);
    }
    ASSERT_TRUE(it[18]->is(Kind::kDict));
    ASSERT_EQ(it[18]->entries().size(), 1u);
    EXPECT_EQ(it[18]->entries()[0].second->items()[0]->as_string(), "v");
  }
}

TEST(Pickle, MemoReferencesShareOneNode) {
  for (int protocol : {2, 4, 5}) {
    ValueRef v = decode_ok(corpus_file("memo_p" + std::to_string(protocol) + ".pickle"));
    ASSERT_TRUE(v);
    const auto items = text_items(*v);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].second, items[1].second);  // the same list, not a copy
    // Compares pointers, not contents: the first and third elements must be one node, fetched
    // again through the memo.
    EXPECT_EQ(items[0].second->items()[0], items[0].second->items()[2]);
  }
}

TEST(Pickle, ProtocolOneStringsStayBytes) {
  // SHORT_BINSTRING and BINSTRING, as Python 2 writes its str.
  ValueRef v = decode_ok("\x80\x02(U\x02\xe9xT\x01\x00\x00\x00zt."s);
  ASSERT_TRUE(v);
  // E9 followed by "x" is not valid UTF-8, so reading this string as text would have failed the
  // decode.
  EXPECT_TRUE(v->items()[0]->is(Kind::kBytes));
  EXPECT_EQ(v->items()[0]->as_string(), "\xe9x");
  EXPECT_EQ(v->items()[1]->as_string(), "z");
}

TEST(Pickle, LongIntegersAtTheSigned64BitEdges) {
  struct Case {
    std::string bytes;  // LONG1 payload
    bool fits;
    int64_t value;
  };
  // The edge cases turn on the sign: seven 00 and 80 is -2**63, but one more 00 makes the number
  // positive, 2**63, and one too large.
  const Case cases[] = {
      {""s, true, 0},
      {"\xff"s, true, -1},
      {"\xff\xff\xff\xff\xff\xff\xff\x7f"s, true, INT64_MAX},
      {"\x00\x00\x00\x00\x00\x00\x00\x80"s, true, INT64_MIN},
      {"\x00\x00\x00\x00\x00\x00\x00\x80\x00"s, false, 0},     // 2**63
      {"\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"s, true, 1},  // padded
      {"\xff\xff\xff\xff\xff\xff\xff\x7f\xff"s, false, 0},     // below -2**63
  };
  for (const Case& c : cases) {
    // Builds PROTO 2, LONG1 (8a), a one-byte payload length, the payload and STOP. An empty
    // payload stands for 0.
    std::string data = "\x80\x02\x8a"s + static_cast<char>(c.bytes.size()) + c.bytes + ".";
    ValueRef v = decode_ok(data);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->is(Kind::kInt), c.fits) << testing::PrintToString(c.bytes);
    if (c.fits) {
      EXPECT_EQ(v->as_int(), c.value);
    }
  }
}

TEST(Pickle, RefusesWhatItDoesNotUnderstand) {
  // Some literals are split because a hex escape takes every hex digit that follows: "\x02" joined
  // to "cos" would be read as the escape \x02c. The s suffix keeps embedded zero bytes, which a
  // plain C string would end at.
  const std::pair<std::string, const char*> refused[] = {
      {""s, "truncated data"},
      {"\x80\x02"s, "truncated data"},  // no STOP
      {"\x80\x06N."s, "unsupported protocol"},
      {"\x80\x02"
       "cos\nsystem\nX\x02\x00\x00\x00lsR."s,
       "global not allowed"},
      {"\x80\x02"
       "c_codecs\nencode\nX\x01\x00\x00\x00"
       "aX\x05\x00\x00\x00utf-8\x86R."s,
       "call not allowed"},
      {"\x80\x02"
       "c_codecs\nencode\nX\x02\x00\x00\x00\xc4\x80X\x06\x00\x00\x00latin1\x86R."s,
       "text not encodable as latin1"},
      {"\x80\x02"
       "c__builtin__\nbytes\nK\x01\x85R."s,
       "call not allowed"},  // bytes(1)
      {"\x80\x02"
       "c__builtin__\nbytes\n."s,
       "callable used as data"},  // a callable as the value
      {"\x80\x02"
       "c__builtin__\nbytes\n\x85."s,
       "callable used as data"},              // ... or nested
      {"\x80\x02N)R."s, "call not allowed"},  // calling None
      {"\x80\x02\x95\xff\x00\x00\x00\x00\x00\x00\x00N."s, "frame beyond the data"},
      {"\x80\x02X\x02\x00\x00\x00\xc3(."s, "text is not valid UTF-8"},
      {"\x80\x02X\xff\xff\xff\xff."s, "truncated data"},  // length beyond the data
      {"\x80\x02\x8d\xff\xff\xff\xff\xff\xff\xff\xff."s, "truncated data"},
      {"\x80\x02T\xff\xff\xff\xff."s, "negative length"},
      {"\x80\x02\x8b\xff\xff\xff\xff."s, "negative length"},  // LONG4
      {"\x80\x02h\x05."s, "memo entry missing"},
      {"\x80\x02"
       "a."s,
       "stack underflow"},
      {"\x80\x02]K\x01(\x85."s, "stack underflow"},  // below a mark
      {"\x80\x02}K\x01s."s, "stack underflow"},      // SETITEM without a key
      {"\x80\x02(K\x01K\x02K\x03"
       "d."s,
       "odd number of dictionary items"},
      {"\x80\x02K\x01K\x02"
       "a."s,
       "operation on a value of another kind"},  // APPEND to an integer
      {"\x80\x02]q\x00h\x00"
       "a."s,
       "recursive data"},  // a list inside itself
      {"\x80\x02]q\x00\x85h\x00K\x01"
       "a."s,
       "container changed after it was placed in another"},
      {"\x80\x02\x8f."s, "unsupported opcode 0x8f"},                            // EMPTY_SET
      {"\x80\x02G?\xf0\x00\x00\x00\x00\x00\x00."s, "unsupported opcode 0x47"},  // floats
  };
  for (const auto& [data, error] : refused) {
    auto r = decode(data);
    ASSERT_FALSE(r.ok()) << testing::PrintToString(data);
    // The exact message matters, since many of these inputs would also fail a later check. Four FF
    // bytes as a length, for example, are "truncated data" for text but "negative length" for
    // BINSTRING.
    EXPECT_EQ(r.error(), std::string("pickle: ") + error) << testing::PrintToString(data);
  }
}

TEST(Pickle, LimitsNestingAndTheNumberOfValues) {
  std::string deep = "\x80\x02";
  // 150 empty lists, then 149 appends that fold the stack from the top, each adding a level. The
  // 100th append reaches depth 101 and breaks the default limit of 100; the full depth of 150
  // passes under 200.
  for (int i = 0; i < 150; ++i) deep += "]";
  for (int i = 0; i < 149; ++i) deep += "a";
  deep += ".";
  EXPECT_FALSE(decode(deep).ok());
  EXPECT_TRUE(decode(deep, Limits{.max_depth = 200}).ok());

  std::string wide = "\x80\x02N";
  // One None and 100 duplicates make 101 pushes of a single node. With a budget of 50 the 51st
  // push fails, although no new node is made.
  for (int i = 0; i < 100; ++i) wide += "2";  // DUP
  wide += ".";
  EXPECT_TRUE(decode(wide).ok());
  auto r = decode(wide, Limits{.max_values = 50});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "pickle: too many values");
}

TEST(Pickle, TruncatedPicklesFailCleanly) {
  const std::string whole = corpus_file("sample_p2.pickle");
  ASSERT_TRUE(decode(whole).ok());
  // Decoding succeeds only at STOP, the last byte of the file, so a prefix without it has to end
  // in an error, wherever the cut falls.
  for (size_t n = 0; n + 1 < whole.size(); ++n) {
    EXPECT_FALSE(decode(whole.substr(0, n)).ok()) << n;
  }
}

TEST(Pickle, TextItemsSortByteWiseAndKeepTheLastOfARepeatedKey) {
  // {"b": 1, "\xc3\xa9": 2, b"a": 3, "B": 4, "b": 5}, built with SETITEMS.
  ValueRef v = decode_ok(
      "\x80\x02}(X\x01\x00\x00\x00"
      "bK\x01X\x02\x00\x00\x00\xc3\xa9K\x02"
      "C\x01"
      "aK\x03"
      "X\x01\x00\x00\x00"
      "BK\x04X\x01\x00\x00\x00"
      "bK\x05u."s);
  ASSERT_TRUE(v);
  const auto items = text_items(*v);
  // Five entries leave three: the byte-string key is skipped and the two under "b" become one,
  // holding 5. "B" (42) sorts before "b" (62), and C3 comes last because bytes compare as
  // unsigned.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].first, "B");
  EXPECT_EQ(items[1].first, "b");
  EXPECT_EQ(items[1].second->as_int(), 5);
  EXPECT_EQ(items[2].first, "\xc3\xa9");
}

}  // namespace
}  // namespace bm::content::pickle
