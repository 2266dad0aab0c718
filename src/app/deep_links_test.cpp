/*
 * Checks which arguments pass the scheme filter and which lists count as readable deep links.
 */
#include "app/deep_links.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

TEST(DeepLinks, OnlyDeepLinksOfTheSchemeReachTheGuard) {
  // The "https" link, the file path and both options must drop out; the kept arguments stay in
  // order with their own spelling.
  std::vector<std::string> argv = {
      "/bin/l",    "--automation",      "brindlemoth://pair?x=1", "/tmp/file",
      "https://x", "BrindleMoth:other", "brindlemoth:",           "-h"};
  EXPECT_EQ(deep_link_arguments(argv, {"brindlemoth"}),
            (std::vector<std::string>{"/bin/l", "brindlemoth://pair?x=1", "BrindleMoth:other",
                                      "brindlemoth:"}));
  EXPECT_EQ(deep_link_arguments({"/bin/l"}, {"brindlemoth"}), std::vector<std::string>{"/bin/l"});
}

TEST(DeepLinks, DeepLinkNoticeNeedsOnlyAbsoluteUrls) {
  EXPECT_TRUE(readable_deep_links({"brindlemoth://pair"}));
  EXPECT_TRUE(readable_deep_links({"brindlemoth:x", "brindlemoth://a/b?c#d"}));
  // An empty list is refused, and one bad text spoils a list that also holds a good one.
  EXPECT_FALSE(readable_deep_links({}));
  EXPECT_FALSE(readable_deep_links({"brindlemoth://pair", "not a url"}));
  EXPECT_FALSE(readable_deep_links({""}));
}

}  // namespace
}  // namespace bm
