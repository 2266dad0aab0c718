/*
 * Pins down both halves of the version code: the parser must refuse near misses of the grammar,
 * with an error quoting the input, and the comparison must rank a ladder of versions, each parsed
 * first.
 */
#include "service/update/semver.h"

#include <gtest/gtest.h>

namespace bm::service::update {
namespace {

TEST(SemVer, RefusesWhatIsNotStrictSemver) {
  // 18446744073709551616 is 2^64, one more than uint64_t holds, and must be refused, not wrapped
  // to 0.
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.2.x", "1.2.3-",
        "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", "18446744073709551616.0.0", "-1.2.3"})
    EXPECT_FALSE(parse_semver(text).ok()) << text;
  EXPECT_EQ(parse_semver("1.2").error(), "not a semantic version: \"1.2\"");
}

TEST(SemVer, PrecedenceOrder) {
  // Each version sorts strictly before the next (semver.org's own example).
  const char* ordered[] = {"0.8.13",      "0.8.14-alpha",  "0.8.14-alpha.1", "0.8.14-alpha.beta",
                           "0.8.14-beta", "0.8.14-beta.2", "0.8.14-beta.11", "0.8.14-rc.1",
                           "0.8.14",      "0.8.15",        "0.9.0",          "0.10.0",
                           "1.0.0"};
  // Neighbours are compared in both directions, so an answer with the same sign either way fails.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SemVer a = *parse_semver(ordered[i]), b = *parse_semver(ordered[i + 1]);
    EXPECT_LT(compare_semver(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(b, a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_EQ(compare_semver(*parse_semver("0.8.14+build.7"), *parse_semver("0.8.14")), 0);
}

}  // namespace
}  // namespace bm::service::update
