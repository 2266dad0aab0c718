#include "platform/json.h"

#include <gtest/gtest.h>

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
  for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "nul", "\"\xff\"", "01"}) {
    EXPECT_FALSE(parse(text).ok()) << text;
  }
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded");
  EXPECT_TRUE(parse(" \t\r\n[] \n").ok());
}

TEST(JsonDump, CompactOrderedWithFloatFraction) {
  Value o = Value::object();
  o.add("z", 4.0);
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
  BM_ASSIGN_OR_RETURN(Fields f, read_fields(v, "struct Rec",
                                            {{"name"}, {"size"}, {"note", false}}));
  Rec r;
  BM_ASSIGN_OR_RETURN(r.name, read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.size, read_u64(*f[1]));
  BM_ASSIGN_OR_RETURN(r.note, optional_text(f[2]));
  return r;
}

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
  auto r = read_list<Rec>(*v, read_rec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "missing field `size`");
}

}  // namespace
}  // namespace bm::json
