/*
 * Checks the marker and the state file at the level of their exact text, then how reading copes
 * with missing or malformed files and how writing fails without a folder. Most cases place raw
 * JSON with put, bypassing the writers, so that readers meet text the writers would not produce.
 */
#include "library/folder_files.h"

#include <gtest/gtest.h>

#include "library/test_folder.h"

namespace bm::library {
namespace {

// Digests start with h here and with m in the marker below, and the lengths differ, so a result
// shows which file it came from.
const std::string kTwo =
    R"([{"path":"a","size":1,"sha256":"h1"},{"path":"b","size":2,"sha256":"h2"}])";
const std::string kThree =
    R"({"slug":"g","version":"1","files":[{"path":"a","size":1,"sha256":"m1"},)"
    R"({"path":"b","size":2,"sha256":"m2"},{"path":"c","size":3,"sha256":"m3"}]})";

TEST(FolderFiles, MarkerAndStateRoundTripInKeyOrder) {
  TestFolder dir;
  std::vector<FileEntry> files{{"a/b", 5, "aa", std::nullopt},
                               {"c", 0, "", std::vector<DeltaEntry>{{"f", "u", 3}}}};
  ASSERT_TRUE(write_marker_p(dir.root(), "slug", "1.2", "mac", files).ok());
  EXPECT_EQ(
      dir.read(kMarkerFile),
      R"({"slug":"slug","version":"1.2","platform":"mac","files":[)"
      R"({"path":"a/b","size":5,"sha256":"aa"},)"
      R"({"path":"c","size":0,"sha256":"","deltas":[{"fromSha256":"f","patchUrl":"u","patchSize":3}]}]})");
  EXPECT_EQ(*read_marker(dir.root()), (GameMarker{"slug", "1.2", "mac", files}));

  ASSERT_TRUE(write_state(dir.root(), files).ok());
  EXPECT_EQ(dir.read(kStateFile), write_file_entry_list(files));
  EXPECT_EQ(read_state(dir.root()), files);

  // Writing again replaces the whole marker, and an empty file list is still written as [],
  // because the reader requires the files key.
  ASSERT_TRUE(write_marker_p(dir.root(), "s", "1", "pc", {}).ok());
  EXPECT_EQ(dir.read(kMarkerFile), R"({"slug":"s","version":"1","platform":"pc","files":[]})");
}

TEST(FolderFiles, MarkerReading) {
  struct Case {
    std::string text;
    bool readable;
  };
  // Unknown keys and the array form are accepted. The platform may be missing but not null,
  // whereas files must be present and a list. One incomplete entry, a repeated key or a second
  // document after the first makes the whole marker unreadable.
  const Case cases[] = {
      {R"({"slug":"g","version":"1","files":[]})", true},
      {R"({"slug":"g","version":"1","files":[],"extra":{"k":1}})", true},
      {R"(["g","1","pc",[]])", true},
      {R"({"slug":"g","version":"1"})", false},
      {R"({"slug":"g","version":"1","platform":null,"files":[]})", false},
      {R"({"slug":"g","version":"1","files":null})", false},
      {R"({"slug":"g","version":"1","files":[{"path":"a","size":1}]})", false},
      {R"({"slug":"g","version":"1","files":[]} {})", false},
      {R"({"slug":"g","slug":"h","version":"1","files":[]})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    TestFolder dir;
    dir.put(kMarkerFile, c.text);
    EXPECT_EQ(read_marker(dir.root()).has_value(), c.readable) << c.text;
  }
  TestFolder dir;
  dir.put(kMarkerFile, R"({"slug":"g","version":"1","files":[]})");
  EXPECT_EQ(read_marker(dir.root())->platform, "pc");
  EXPECT_FALSE(read_marker(dir / "missing").has_value());
}

TEST(FolderFiles, ReadStateFallsBackFromStateToMarkerToEmpty) {
  struct Case {
    std::optional<std::string> state, marker;
    std::vector<std::string> want;  // digests answered
  };
  // The entry lacks its digest, which fails the whole list, so the state file is treated as if it
  // were absent.
  const std::string bad_entry = R"([{"path":"a","size":1}])";
  // A usable state file wins even when it lists fewer files than the marker: the first case
  // answers two entries, not three, and the lists are not merged. Without a usable list in either
  // file the answer is empty, not an error.
  const Case cases[] = {
      {kTwo, kThree, {"h1", "h2"}},
      {"[]", kThree, {"m1", "m2", "m3"}},
      {bad_entry, kThree, {"m1", "m2", "m3"}},
      {std::nullopt, kThree, {"m1", "m2", "m3"}},
      {"[]", R"({"slug":"g","version":"1","files":[]})", {}},
      {bad_entry, std::nullopt, {}},
      {std::nullopt, std::nullopt, {}},
      {kTwo, std::nullopt, {"h1", "h2"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder, so a file put down by one case cannot serve as the fallback
    // of the next.
    TestFolder dir;
    if (c.state) dir.put(kStateFile, *c.state);
    if (c.marker) dir.put(kMarkerFile, *c.marker);
    std::vector<std::string> got;
    for (const FileEntry& e : read_state(dir.root())) got.push_back(e.sha256);
    EXPECT_EQ(got, c.want) << c.state.value_or("-") << " / " << c.marker.value_or("-");
  }
}

// Neither writer creates the install folder. The error names the final file, not a temporary one,
// and the last check confirms that the failed writes left no folder behind.
TEST(FolderFiles, WritesIntoMissingFolderFailAndCreateNothing) {
  TestFolder dir;
  Status marker = write_marker_p(dir / "nope", "g", "1", "pc", {});
  Status state = write_state(dir / "nope", {});
  ASSERT_FALSE(marker.ok());
  ASSERT_FALSE(state.ok());
  const std::string folder = (dir / "nope").string();
  EXPECT_EQ(marker.error(),
            "Cannot write " + folder + "/" + kMarkerFile + ": No such file or directory");
  EXPECT_EQ(state.error(),
            "Cannot write " + folder + "/" + kStateFile + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "nope"));
}

}  // namespace
}  // namespace bm::library
