/*
 * Pins down the JSON form of file lists by parsing text and comparing either the text written back
 * or the error message. The cases separate what a reader tolerates from what makes it reject the
 * whole list.
 */
#include "library/file_entry.h"

#include <gtest/gtest.h>

namespace bm::library {
namespace {

// The three entries cover deltas absent, empty and filled, which must stay distinct after writing.
// The second size is the largest 64-bit value, which would lose digits if it passed through a
// double.
TEST(FileEntry, RoundTripKeepsKeyOrderAndDeltas) {
  const std::string text =
      R"([{"path":"a/b.bin","size":12,"sha256":"ab"},)"
      R"({"path":"c","size":18446744073709551615,"sha256":"","deltas":[]},)"
      R"({"path":"d","size":0,"sha256":"cd","deltas":[{"fromSha256":"ef","patchUrl":"p/1","patchSize":7}]}])";
  auto list = read_file_entry_list(text);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_FALSE((*list)[0].deltas.has_value());
  EXPECT_EQ((*list)[1].size, UINT64_MAX);
  ASSERT_TRUE((*list)[1].deltas.has_value());
  EXPECT_TRUE((*list)[1].deltas->empty());
  EXPECT_EQ((*list)[2].deltas->at(0), (DeltaEntry{"ef", "p/1", 7}));
  EXPECT_EQ(write_file_entry_list(*list), text);
}

TEST(FileEntry, LenientWhereAllowed) {
  // Unknown keys are dropped, null deltas are none, the array form reads,
  // and surrounding white space is fine.
  auto list = read_file_entry_list(
      " [{\"mtime\":5,\"sha256\":\"h\",\"deltas\":null,\"size\":3,\"path\":\"x\\u00e9\"},"
      "[\"y\",1,\"h\"],[\"z\",2,\"h\",[[\"f\",\"u\",9]]]]\n");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(write_file_entry_list(*list),
            "[{\"path\":\"x\xC3\xA9\",\"size\":3,\"sha256\":\"h\"},"
            "{\"path\":\"y\",\"size\":1,\"sha256\":\"h\"},"
            "{\"path\":\"z\",\"size\":2,\"sha256\":\"h\",\"deltas\":"
            "[{\"fromSha256\":\"f\",\"patchUrl\":\"u\",\"patchSize\":9}]}]");
  EXPECT_TRUE(read_file_entry_list("[]")->empty());
}

TEST(FileEntry, StrictFailuresFailTheWholeList) {
  struct Case {
    std::string text;
    std::string error;  // expected message, or "" for any failure
  };
  // A valid entry placed before the faulty one shows that entries already read are not returned.
  const std::string good = R"({"path":"a","size":1,"sha256":"h"},)";
  // Sizes must be plain unsigned integers: 1e3 is refused although its value is whole, and
  // 18446744073709551616 is one above the 64-bit maximum. A lone object is refused too, since a
  // list must be an array.
  const Case cases[] = {
      {"[" + good + R"({"path":"b","sha256":"h"}])", "missing field `size`"},
      {"[" + good + R"({"path":"b","size":1,"size":2,"sha256":"h"}])", "duplicate field `size`"},
      {R"([{"path":"b","size":-1,"sha256":"h"}])", ""},
      {R"([{"path":"b","size":1.5,"sha256":"h"}])", ""},
      {R"([{"path":"b","size":1e3,"sha256":"h"}])", ""},
      {R"([{"path":"b","size":"1","sha256":"h"}])", ""},
      {R"([{"path":"b","size":18446744073709551616,"sha256":"h"}])", ""},
      {R"([{"path":null,"size":1,"sha256":"h"}])", ""},
      {R"([{"path":"b","size":1,"sha256":"h","deltas":{}}])", ""},
      {R"([{"path":"b","size":1,"sha256":"h","deltas":[{"fromSha256":"f","patchUrl":"u"}]}])",
       "missing field `patchSize`"},
      {R"([["b",1]])", "invalid length 2, expected struct FileEntry with 4 elements"},
      {R"([["b",1,"h",null,5]])", ""},
      {R"([["b",1,"h",[["f","u"]]]])",
       "invalid length 2, expected struct DeltaEntry with 3 elements"},
      {R"([5])", "invalid type: integer `5`, expected struct FileEntry"},
      {R"({"path":"b","size":1,"sha256":"h"})", ""},
      {"null", ""},
      {"[] []", ""},
      {"[", ""},
  };
  for (const Case& c : cases) {
    auto list = read_file_entry_list(c.text);
    ASSERT_FALSE(list.ok()) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(list.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace bm::library
