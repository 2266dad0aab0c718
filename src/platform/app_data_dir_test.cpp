/*
 * Checks which base folder is chosen for given environment values and which identifiers are
 * refused. The values are passed as literals to the _from functions, so the environment of the
 * test run has no effect.
 */
#include "platform/app_data_dir.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

// An empty or relative XDG value gives way to HOME, trailing slashes are trimmed, and the root
// folder as a base does not yield a double slash.
TEST(AppDataDir, ResolvesFromXdgThenHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* want;  // null: an error
  } cases[] = {
      {"/x/data", "/home/u", "/x/data/com.b.l"},
      {"/x/data/", "/home/u", "/x/data/com.b.l"},
      {"", "/home/u", "/home/u/.local/share/com.b.l"},
      {"relative/data", "/home/u/", "/home/u/.local/share/com.b.l"},
      {nullptr, "/home/u", "/home/u/.local/share/com.b.l"},
      {"/", nullptr, "/com.b.l"},
      {nullptr, nullptr, nullptr},
      {"rel", "rel", nullptr},
  };
  for (const Case& c : cases) {
    auto r = app_data_dir_from("com.b.l", c.xdg, c.home);
    if (!c.want) {
      EXPECT_FALSE(r.ok()) << (c.xdg ? c.xdg : "(unset)");
      continue;
    }
    // Stops the test here, since a failed result has no value to compare below.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

// The base folders passed are all usable, so only the identifier can cause the error.
TEST(AppDataDir, RefusesIdentifiersThatAreNotOneName) {
  for (const char* id : {"", ".", "..", "a/b", "/abs"}) {
    EXPECT_FALSE(app_data_dir_from(id, "/x", "/h").ok()) << id;
    EXPECT_FALSE(app_runtime_dir_from(id, "/run/user/1", "/x", "/h").ok()) << id;
  }
}

// In the second row "run/user/1000" lacks its leading slash, so the cache folder is taken although
// a runtime value is set.
TEST(AppDataDir, RuntimeFolderFallsBackToTheCacheAsGlibDoes) {
  struct Case {
    const char* runtime;
    const char* cache;
    const char* home;
    const char* want;  // null: an error
  } cases[] = {
      {"/run/user/1000", "/c", "/home/u", "/run/user/1000/com.b.l"},
      {"run/user/1000", "/c/", "/home/u", "/c/com.b.l"},
      {nullptr, nullptr, "/home/u", "/home/u/.cache/com.b.l"},
      {"", "rel", "/home/u/", "/home/u/.cache/com.b.l"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto r = app_runtime_dir_from("com.b.l", c.runtime, c.cache, c.home);
    if (!c.want) {
      EXPECT_FALSE(r.ok());
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

}  // namespace
}  // namespace bm
