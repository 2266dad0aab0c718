/*
 * Checks how manifests are read from JSON, how diff plans fetches and removals, and how the list
 * helpers treat repeated paths. The reading tests build documents as text from small helpers and
 * pass them through parse_manifest, so the JSON parser and the record readers are exercised
 * together. The diff and list tests skip JSON and build FileEntry values directly. Tables carry a
 * document or case name that is printed on failure, which tells the rows of one loop apart.
 */
#include "engine/manifest.h"

#include <gtest/gtest.h>

namespace bm::engine {
namespace {

// This is the length of a SHA-256 in hex. For diff the two values need only differ, as digests are
// compared as text.
const std::string kA(64, 'a');
const std::string kB(64, 'b');

// The size goes in unquoted, so a caller can pass text that is no valid number for the field, such
// as -1, 1.5 or a quoted "1".
std::string entry(const std::string& path, const std::string& size = "1") {
  return "{\"path\":\"" + path + "\",\"size\":" + size + ",\"sha256\":\"" + kA + "\"}";
}

// The files text is also inserted raw, which lets the refusal cases put {} or null where the array
// belongs.
std::string manifest_with(const std::string& files) {
  return R"({"game":"g","version":"1.0","platform":"pc","distribution":"file","files":)" + files +
         "}";
}

TEST(ManifestRead, AcceptsObjectAndArrayForms) {
  // One document mixes both record forms: the first file is an object with the largest 64-bit size
  // and no deltas, the second an array of four values whose last holds a delta. The whitespace on
  // both sides must not count as trailing input.
  Result<Manifest> m = parse_manifest(
      " \n" +
      manifest_with("[" + entry("a", "18446744073709551615") + R"(,["b/c",2,")" + kB +
                    R"(",[{"fromSha256":")" + kA + R"(","patchUrl":"p","patchSize":3}]]])") +
      "\t\r\n");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->game, "g");
  EXPECT_EQ(m->version, "1.0");
  EXPECT_EQ(m->platform, "pc");
  EXPECT_EQ(m->distribution, "file");
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0].size, 18446744073709551615ull);
  EXPECT_FALSE(m->files[0].deltas);
  EXPECT_EQ(m->files[1].path, "b/c");
  ASSERT_TRUE(m->files[1].deltas);
  EXPECT_EQ((*m->files[1].deltas)[0], (DeltaEntry{kA, "p", 3}));

  // The top-level record may be an array too, its values then being taken by position.
  Result<Manifest> arr = parse_manifest(R"(["g","2","mac","zip",[]])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->distribution, "zip");
  EXPECT_TRUE(arr->files.empty());

  // An unknown key is skipped along with its nested value, and the known fields after it are still
  // found.
  Result<Manifest> extra =
      parse_manifest(R"({"x":{"deep":[1,{"y":null}]},"game":"g","version":"1","platform":"pc",)"
                     R"("distribution":"file","files":[]})");
  EXPECT_TRUE(extra.ok()) << extra.error();
}

TEST(ManifestRead, RefusesWholeDocument) {
  struct Case {
    std::string doc;
    std::string error;  // a part of the message naming the fault
  };
  // Sizes are tested just past the edge: 18446744073709551615 is accepted above, while one more no
  // longer fits 64 bits and is reported as a floating point number. Where one entry is good and
  // the next bad, the whole document must still fail.
  const Case cases[] = {
      {R"({"game":"g","version":"1","distribution":"file","files":[]})",
       "missing field `platform`"},
      {R"({"game":"g","version":"1","platform":"pc","distribution":"file"})",
       "missing field `files`"},
      {R"({"game":"g","game":"h","version":"1","platform":"pc","distribution":"file","files":[]})",
       "duplicate field `game`"},
      {R"({"Game":"g","version":"1","platform":"pc","distribution":"file","files":[]})",
       "missing field `game`"},
      {R"(["g","1.0","pc","file"])", "invalid length 4, expected struct Manifest with 5 elements"},
      {R"(["g","1.0","pc","file",[],1])", "invalid length 6"},
      {R"("g")", "expected struct Manifest"},
      {R"({"game":1,"version":"1","platform":"pc","distribution":"file","files":[]})",
       "invalid type"},
      {R"({"game":null,"version":"1","platform":"pc","distribution":"file","files":[]})",
       "invalid type"},
      {manifest_with("[" + entry("a") + "," + entry("b", "-1") + "]"), "u64"},
      {manifest_with("[" + entry("a", "1.5") + "]"), "u64"},
      {manifest_with("[" + entry("a", "1e3") + "]"), "u64"},
      {manifest_with("[" + entry("a", "\"1\"") + "]"), "u64"},
      {manifest_with("[" + entry("a", "18446744073709551616") + "]"),
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {manifest_with("[{\"path\":\"a\",\"sha256\":\"" + kA + "\"}]"), "missing field `size`"},
      {manifest_with("[{\"path\":\"a\",\"path\":\"b\",\"size\":1,\"sha256\":\"\"}]"),
       "duplicate field `path`"},
      {manifest_with("[[\"a\",1]]"), "invalid length 2, expected struct FileEntry with 4 elements"},
      {manifest_with("[{\"path\":\"a\",\"size\":1,\"sha256\":\"\",\"deltas\":{}}]"),
       "invalid type"},
      {manifest_with("[" + entry("a") + "]") + "x", "expected end of input"},
      {manifest_with("[]") + "[]", "expected end of input"},
      {manifest_with("{}"), "invalid type"},
      {manifest_with("null"), "invalid type"},
  };
  for (const Case& c : cases) {
    Result<Manifest> m = parse_manifest(c.doc);
    ASSERT_FALSE(m.ok()) << c.doc;
    // Only a part of the message is matched, so rows can name the fault without repeating any
    // position or context around it.
    EXPECT_NE(m.error().find(c.error), std::string::npos) << c.doc << ": " << m.error();
  }
}

FileEntry fe(const std::string& path, const std::string& sha, uint64_t size = 1) {
  return FileEntry{path, size, sha, std::nullopt};
}

TEST(ManifestDiff, Table) {
  struct Case {
    const char* name;
    std::vector<FileEntry> files;
    std::vector<FileEntry> old;
    std::vector<std::string> fetch;  // paths of to_fetch, in order
    std::vector<std::string> remove;
  };
  // These are the same hex digits as kA in the other letter case, so they name an equal digest but
  // unequal text, and the file is fetched again.
  const std::string kUpperA(64, 'A');
  // In the two rows with old p listed as A then B, the map ends with B. A manifest asking for B
  // therefore fetches nothing, and one asking for A fetches p.
  const Case cases[] = {
      {"empty old list fetches all in order", {fe("b", kA), fe("a", kB)}, {}, {"b", "a"}, {}},
      {"no files removes every old path", {}, {fe("x", kA), fe("y", kA)}, {}, {"x", "y"}},
      {"same content", {fe("a", kA)}, {fe("a", kA)}, {}, {}},
      {"digest case differs", {fe("a", kA)}, {fe("a", kUpperA)}, {"a"}, {}},
      {"only size differs", {fe("a", kA, 5)}, {fe("a", kA, 9)}, {}, {}},
      {"later old hash wins (y kept)", {fe("p", kB)}, {fe("p", kA), fe("p", kB)}, {}, {}},
      {"later old hash wins (x fetched)", {fe("p", kA)}, {fe("p", kA), fe("p", kB)}, {"p"}, {}},
      {"repeated old path removed twice",
       {fe("a", kA)},
       {fe("q", kA), fe("a", kA), fe("q", kB)},
       {},
       {"q", "q"}},
      {"repeated manifest path judged each time",
       {fe("a", kA), fe("a", kB)},
       {fe("a", kA)},
       {"a"},
       {}},
      {"backslash is another path", {fe("d/f", kA)}, {fe("d\\f", kA)}, {"d/f"}, {"d\\f"}},
      {"letter case of paths counts", {fe("A", kA)}, {fe("a", kA)}, {"A"}, {"a"}},
  };
  for (const Case& c : cases) {
    // The distribution is left empty because diff reads nothing of the manifest but its files.
    Manifest m{"g", "1", "pc", "", c.files};
    SyncPlan plan = diff(m, c.old);
    EXPECT_EQ(paths_of(plan.to_fetch), c.fetch) << c.name;
    EXPECT_EQ(plan.to_remove, c.remove) << c.name;
  }
}

TEST(ManifestDiff, FetchedEntriesAreWholeCopies) {
  // Size and deltas play no part in the comparison but must survive into to_fetch, as the plan's
  // entries carry them onward.
  FileEntry with_deltas{"a", 7, kB, std::vector<DeltaEntry>{{kA, "k", 2}}};
  Manifest m{"g", "1", "pc", "", {with_deltas}};
  SyncPlan plan = diff(m, {fe("a", kA)});
  ASSERT_EQ(plan.to_fetch.size(), 1u);
  EXPECT_EQ(plan.to_fetch[0], with_deltas);
}

TEST(ListBuilders, KeepOrderAndLaterDuplicates) {
  std::vector<FileEntry> list{fe("a", kA, 1), fe("b", kA, 2), fe("a", kB, 3)};
  // Both entries for a stay, since filtering does not merge repeats. The maps below do merge them:
  // three entries become two keys, and a keeps digest kB and size 3 from its later entry.
  EXPECT_EQ(paths_of(entries_outside(list, {"b"})), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(entries_outside(list, {}), list);
  EXPECT_EQ(path_to_hash(list).at("a"), kB);
  EXPECT_EQ(path_to_entry(list).at("a").size, 3u);
  EXPECT_EQ(path_to_entry(list).size(), 2u);
}

}  // namespace
}  // namespace bm::engine
