/*
 * Checks safe_join on text alone: a table pairs relative paths with the result under /g, or with
 * none where they must be refused, and a second test varies the base.
 */
#include "platform/safe_path.h"

#include <gtest/gtest.h>

#include <string>

namespace bm {
namespace {

TEST(SafeJoin, AcceptsAndRefusesAsTheTableSays) {
  struct Case {
    std::string rel;
    std::optional<std::string> want;
  };
  // Only a component that is exactly ".." is refused, so "..." and "..x" pass as names. The rows
  // with a NUL give their length, since a plain literal would end at it.
  const Case cases[] = {
      {"", std::nullopt},
      {"a", "/g/a"},
      {"a/b/", "/g/a/b"},
      {"a//b", "/g/a/b"},
      {"a/./b", "/g/a/b"},
      {"a/.", "/g/a"},
      {"a\\b\\c.png", "/g/a/b/c.png"},
      {".", std::nullopt},
      {"./a", std::nullopt},
      {".\\a", std::nullopt},
      {"..", std::nullopt},
      {"a/../b", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"a/..", std::nullopt},
      {"/a", std::nullopt},
      {"\\a", std::nullopt},
      {"...", "/g/..."},
      {".hidden/x", "/g/.hidden/x"},
      {"..x", "/g/..x"},
      {"C:\\x\\y", "/g/C:/x/y"},
      {"~/x", "/g/~/x"},
      {std::string("a\0b", 3), std::nullopt},
      {std::string("a/\0", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = safe_join("/g", c.rel);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << "rel=" << c.rel;
      EXPECT_EQ(got->string(), *c.want) << "rel=" << c.rel;
    } else {
      EXPECT_FALSE(got.has_value()) << "rel=" << c.rel << " got " << got->string();
    }
  }
}

TEST(SafeJoin, BaseIsUsedUnchanged) {
  EXPECT_EQ(safe_join("", "a/b")->string(), "a/b");
  EXPECT_EQ(safe_join("/g/", "a")->string(), "/g/a");
  // The ".." rule applies to `rel` alone; one in the base stays as it is.
  EXPECT_EQ(safe_join("/g/../h", "a")->string(), "/g/../h/a");
}

}  // namespace
}  // namespace bm
