/*
 * Checks the values that a made-up deployment and the defaults yield, and that the thread runner
 * gives back both a result and a failure. No service is contacted: the address is only joined into
 * text.
 */
#include "app/built_in_config.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace bm {
namespace {

Deployment test_deployment() {
  Deployment d;
  d.service_origin = "http://127.0.0.1:9";
  d.app_id = "com.example.test";
  d.update_pubkey = "KEY";
  return d;
}

TEST(BuiltInConfig, CarriesTheWindowAndThePluginSettings) {
  BuiltInConfig c = make_built_in_config(test_deployment());
  EXPECT_EQ(c.product_name, "BrindlemothLauncher");
  EXPECT_EQ(c.version, "0.8.14");
  EXPECT_EQ(c.identifier, "com.example.test");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Brindlemoth Launcher");
  EXPECT_EQ(c.window.width, 1380);
  EXPECT_EQ(c.window.height, 880);
  EXPECT_EQ(c.window.min_width, 1080);
  EXPECT_EQ(c.window.min_height, 720);
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"brindlemoth"});
  // The service base contributes the part up to v1, and make_built_in_config appends
  // /launcher/latest.
  EXPECT_EQ(c.updater.endpoints,
            std::vector<std::string>{"http://127.0.0.1:9/wp-json/zrk-launcher/v1/launcher/latest"});
  EXPECT_EQ(c.updater.pubkey, "KEY");
}

TEST(BuiltInConfig, ProducedOnABigStackAndFailuresComeBack) {
  auto deep = [] {
    // 6 MiB fits in the 8 MiB of kConfigStackBytes with room for the calls below it. Writing both
    // ends through volatile keeps the block from being optimised away, so the stack is really
    // used.
    volatile char block[6 * 1024 * 1024];  // more than a small default stack holds
    block[0] = 1;
    block[sizeof(block) - 1] = block[0];
    return make_built_in_config(test_deployment());
  };
  auto ok = produce_on_thread(deep, kConfigStackBytes);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->identifier, "com.example.test");

  // The thrown text must come back unchanged, with no prefix, unlike the error for a thread that
  // cannot start.
  auto failed = produce_on_thread(
      []() -> BuiltInConfig { throw std::runtime_error("broken table"); }, kConfigStackBytes);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "broken table");
}

}  // namespace
}  // namespace bm
