/*
 * Checks the JSON parser, writer and record readers through their public functions, with
 * nlohmann's parser as a second opinion on values. Most tests parse a text and compare kinds, a
 * dump or the exact error string, so the wording of messages is pinned too. Rec and read_rec form
 * a small sample record, shared by the keyed, positional, list and huge-document tests. The later
 * tests cover containers held as text: what reading them costs, what copies share, and reading
 * from several threads.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace bm::json {
namespace {

TEST(JsonParse, KeepsIntegerFloatAndRepeatedKeys) {
  auto v = parse(R"({"a":1,"b":-2,"c":1.0,"d":1e3,"a":"x"})");
  ASSERT_TRUE(v.ok()) << v.error();
  const Object& o = v->as_object();
  ASSERT_EQ(o.size(), 5u);
  EXPECT_EQ(o[0].second.kind(), Value::Kind::kUInt);
  EXPECT_EQ(o[1].second.kind(), Value::Kind::kInt);
  EXPECT_EQ(o[2].second.kind(), Value::Kind::kFloat);
  EXPECT_EQ(o[3].second.kind(), Value::Kind::kFloat);
  EXPECT_EQ(o[4].first, "a");
}

TEST(JsonParse, RefusesBadDocuments) {
  // 1e400 is beyond a double and is refused, while 1e-400, read in a later test, is accepted. The
  // last three texts show that a byte-order mark counts only once, complete and at the very start.
  for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\xff\"", "01", "[1e400]",
                           "\xEF\xBB\xBF\xEF\xBB\xBF{}", " \xEF\xBB\xBF{}", "\xEF\xBB{}"}) {
    EXPECT_FALSE(parse(text).ok()) << text;
  }
  // The reader below stops at a NUL as at the end of its text.
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL; as plain C strings these would end there, and
  // "123" would parse. The last literal is split so that the 7 is not taken as part of the
  // hexadecimal escape before it.
  for (const std::string& text : {"123\0garbage"s, "{}\0"s, "[1] \0 [2]"s,
                                  "\xEF\xBB\xBF"
                                  "7\0"s}) {
    auto r = parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "trailing characters");
  }
  // The brackets balance, so depth is the only thing that can make this text fail.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded");
  EXPECT_TRUE(parse(" \t\r\n[] \n").ok());
}

TEST(JsonDump, CompactOrderedWithFloatFraction) {
  Value o = Value::object();
  // 4.0 must be written with its fraction, or reading it back would give an integer. 1e21 below
  // gets no ".0", since its exponent already marks it as a float.
  o.add("z", 4.0);
  // The largest uint64_t: a detour through double or int64_t would change its digits.
  o.add("a", uint64_t{18446744073709551615u});
  o.add("m", Value(Array{Value(), true, -3, 0.5}));
  o.add("s", "q\"\\\n\x01é");
  EXPECT_EQ(o.dump(),
            "{\"z\":4.0,\"a\":18446744073709551615,\"m\":[null,true,-3,0.5],"
            "\"s\":\"q\\\"\\\\\\n\\u0001é\"}");
  EXPECT_EQ(Value(0.0).dump(), "0.0");
  EXPECT_EQ(Value(1e21).dump(), "1e21");
}

struct Rec {
  std::string name;
  uint64_t size = 0;
  std::optional<std::string> note;
};

Result<Rec> read_rec(const Value& v) {
  // Pointers in `f` may refer to copies that `f` itself holds, so it has to outlive the reads
  // below. The first two are dereferenced unchecked because read_fields fails when a required
  // field is absent; `note` may be a null pointer, which optional_text accepts.
  BM_ASSIGN_OR_RETURN(Fields f,
                      read_fields(v, "struct Rec", {{"name"}, {"size"}, {"note", false}}));
  Rec r;
  BM_ASSIGN_OR_RETURN(r.name, read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.size, read_u64(*f[1]));
  BM_ASSIGN_OR_RETURN(r.note, optional_text(f[2]));
  return r;
}

// Two of the three fields are required, so arrays of 2 or 3 values read, while 1 and 4 fail with
// the same "3 elements". A size of -1 is an integer out of range and gives "invalid value"; 1.5 is
// the wrong kind of token and gives "invalid type".
TEST(JsonRecord, ReadsByKeyOrPosition) {
  struct Case {
    const char* text;
    const char* error;  // null: reads
  } cases[] = {
      {R"({"name":"a","size":3,"extra":[1,{}]})", nullptr},
      {R"({"name":"a","size":3,"note":null})", nullptr},
      {R"(["a",3])", nullptr},
      {R"(["a",3,"n"])", nullptr},
      {R"({"size":3})", "missing field `name`"},
      {R"({"name":"a","name":"b","size":3})", "duplicate field `name`"},
      {R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"a","size":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"name":"a","size":"3"})", "invalid type: string \"3\", expected u64"},
      {R"({"name":null,"size":3})", "invalid type: null, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct Rec with 3 elements"},
      {R"(["a",1,"n",4])", "invalid length 4, expected struct Rec with 3 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct Rec"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    auto r = read_rec(*v);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    }
  }
}

TEST(JsonRecord, ListFailsWhole) {
  auto v = parse(R"([{"name":"a","size":1},{"name":"b"}])");
  ASSERT_TRUE(v.ok());
  // The first item reads well, yet its result is dropped once the second fails; the item's own
  // message comes through unchanged.
  auto r = read_list<Rec>(*v, read_rec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `size`");
}

// Values the reader builds from text agree with nlohmann's own document model
// on every token form (numbers at the integer limits, escapes, nesting).
Value from_nlohmann(const nlohmann::ordered_json& j) {
  // The input is ordered_json because members must arrive in text order for the dumps to match. It
  // holds one member per key, so the texts compared through here repeat none within an object.
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Value(j.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Value(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array a;
      for (const auto& item : j) a.push_back(from_nlohmann(item));
      return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      Value o = Value::object();
      for (const auto& [key, item] : j.items()) o.add(key, from_nlohmann(item));
      return o;
    }
    // Null ends up here.
    default:
      return Value();
  }
}

// 18446744073709551616 and -9223372036854775809 lie one past the integer limits, so both sides
// must turn them into floats.
TEST(JsonParse, AgreesWithNlohmannOnEveryTokenForm) {
  for (const char* text :
       {R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808])",
        R"([-9223372036854775809,1.5,-0.0,1E5,1e-7,2.5e+3,5e-324,1e-400,-1e-400])",
        R"(["", "a\"b\\c\/d\be\ff\ng\rh\ti", "\u0000\u00e9\u20ac\ud83d\ude00", "é€😀"])",
        R"({"k\u00e9y":{"a":[[],{},[{}]],"b":{ }},"c":[ ],"long key beyond sixteen":null})",
        " \n{ \"a\" : [ 1 , true , false , null ] ,\t\"b\":\"x\" } \r\n", "17", "\"top\"", "null",
        "-2.5",
        // One leading byte-order mark, as some sites and editors write, is skipped.
        "\xEF\xBB\xBF[{\"slug\":\"a\"},2]", "\xEF\xBB\xBF 17", "\xEF\xBB\xBF{}"}) {
    auto ours = parse(text);
    ASSERT_TRUE(ours.ok()) << text << ": " << ours.error();
    Value theirs = from_nlohmann(nlohmann::ordered_json::parse(text));
    EXPECT_EQ(*ours, theirs) << text << "\n" << ours->dump() << "\n" << theirs.dump();
    // Equality alone could miss a difference, as -0.0 == 0.0 holds for doubles; the dump shows the
    // sign.
    EXPECT_EQ(ours->dump(), theirs.dump()) << text;
  }
}

TEST(JsonDump, ParsedDocumentsWriteBackCompact) {
  struct Case {
    const char* text;
    const char* dumped;
  } cases[] = {
      {" { \"a\" : [ 1 , 2.0 , -3 ] , \"a\" : { } } ", R"({"a":[1,2.0,-3],"a":{}})"},
      {R"(["\u0041\/\u00e9", 1E2, 0.5e-1, [[[]]]])", R"(["A/é",100.0,0.05,[[[]]]])"},
      {R"({"q":"\"\\\n\u0001"})", R"({"q":"\"\\\n\u0001"})"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    // Nothing has read the containers yet, so this dump starts from their kept text and still has
    // to normalize it: 1E2 becomes 100.0 and \/ becomes a plain slash. Dumping the reparsed result
    // must then change nothing.
    EXPECT_EQ(v->dump(), c.dumped);
    auto again = parse(v->dump());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *v);
    EXPECT_EQ(again->dump(), c.dumped);
  }
}

// A document of `n` tiny tokens "0,0,...,0" (no brackets).
std::string zeros(size_t n) {
  // For n = 3 this gives "0,0,0", 2n - 1 characters, so the reserve is enough.
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) s += i ? ",0" : "0";
  return s;
}

// Content nobody reads costs no more than its text; the budget still refuses
// expanding it, which is how the test knows the record read never did.
TEST(JsonRecord, ReadsAroundHugeContentItNeverExpands) {
  // Already in compact form, so the dump below can be compared with it byte for byte. The trailing
  // object makes it 1,000,001 items.
  const std::string junk = "[" + zeros(1'000'000) + ",{\"deep\":[[1]]}]";
  // The junk stands before and after the wanted fields, under keys read_rec does not declare, so
  // the record walk has to pass over both.
  auto v = parse("{\"junk\":" + junk + ",\"name\":\"a\",\"size\":3,\"extra\":" + junk + "}");
  ASSERT_TRUE(v.ok()) << v.error();
  auto r = read_rec(*v);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "a");
  EXPECT_EQ(r->size, 3u);

  // This expands only the outer object with its four members; the junk inside remains text. Kind,
  // size and description are then answered without expanding it, and only as_array runs into the
  // budget.
  const Value* ignored = v->find("junk");
  ASSERT_NE(ignored, nullptr);
  EXPECT_TRUE(ignored->is_array());
  EXPECT_EQ(ignored->size(), 1'000'001u);
  EXPECT_EQ(ignored->describe(), "sequence");
  EXPECT_THROW(ignored->as_array(), TooLarge);
  EXPECT_EQ(ignored->dump(), junk);  // written by walking it

  // The array form counts its items without holding them.
  auto tokens = parse("[" + zeros(1'000'000) + "]");
  ASSERT_TRUE(tokens.ok());
  auto rec = read_rec(*tokens);
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.error(), "invalid length 1000000, expected struct Rec with 3 elements");
  // The walk stops at its first error, so the first 0 fails the list and the rest are not visited.
  auto list = read_list<Rec>(*tokens, read_rec);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "invalid type: integer `0`, expected struct Rec");
}

TEST(JsonValue, ParsedContainersShareUntilChanged) {
  auto v = parse(R"({"list":[1,{"x":2}],"n":null})");
  ASSERT_TRUE(v.ok());
  Value copy = *v;
  // The non-const accessors give `copy` its own top level and then its own list, one level at a
  // time, while `v` keeps what it had.
  copy.as_object()[0].second.push_back("new");
  copy.add("more", true);
  EXPECT_EQ(v->dump(), R"({"list":[1,{"x":2}],"n":null})");
  EXPECT_EQ(copy.dump(), R"({"list":[1,{"x":2},"new"],"n":null,"more":true})");
  EXPECT_FALSE(copy == *v);

  // Once read, a container answers from its expansion, also to a record walk.
  const Value& list = *v->find("list");
  ASSERT_EQ(list.as_array().size(), 2u);
  const Value& item = list.as_array()[1];
  const Value* x = item.find("x");
  auto fields = read_fields(item, "struct X", {{"x"}});
  ASSERT_TRUE(fields.ok());
  // The same address, not just an equal value: an expanded item is visited as held, so Fields
  // points at it instead of keeping a copy.
  EXPECT_EQ((*fields)[0], x);
}

TEST(JsonValue, ThreadsReadOneParsedDocumentAtOnce) {
  std::string text = "[";
  for (int i = 0; i < 200; ++i) text += (i ? "," : "") + std::string(R"({"a":[1,2,{"b":"c"}]})");
  text += "]";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.ok());
  // The const reference also selects the const as_array, which may run in several threads; the
  // non-const one would change the value.
  const Value& doc = *parsed;  // reads only: changing a value is for one thread
  // Sized before the threads start, so each writes its own string and none moves.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      for (const Value& item : doc.as_array())
        seen[t] += item.find("a")->as_array()[2].find("b")->as_string();
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, std::string(200, 'c'));
}

}  // namespace
}  // namespace bm::json
