/*
 * Holds the writer and the reader to the same literal text, then gives the reader near misses that
 * must all fail with one message. The literal matters because already signed builds carry this
 * form.
 */
#include "service/update/signed_release.h"

#include <gtest/gtest.h>

namespace bm::service::update {
namespace {

TEST(SignedRelease, WritesAndReadsTheFixedForm) {
  EXPECT_EQ(signed_release_comment({"0.9.0-rc.1+7", "linux-x86_64"}),
            "version:0.9.0-rc.1+7 target:linux-x86_64");
  Result<SignedRelease> r = read_signed_release("version:0.9.0-rc.1+7 target:linux-x86_64");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->version, "0.9.0-rc.1+7");
  EXPECT_EQ(r->target, "linux-x86_64");
}

TEST(SignedRelease, RefusesEverythingElse) {
  // Several of these get past the labels and fail only on a field: with two spaces before
  // "target:", the version reads as "0.9.0 ", and its trailing space is refused.
  const char* refused[] = {
      "",
      "timestamp:1700000000\tfile:brindlemoth-launcher\thashed",
      "version:0.9.0",
      "target:linux-x86_64 version:0.9.0",
      "version: target:linux-x86_64",
      "version:0.9.0 target:",
      "version:0.9.0  target:linux-x86_64",
      "version:0.9.0 target:linux-x86_64 ",
      "version:0.9.0 target:linux-x86_64 target:darwin-x86_64",
      "version:0.9.0\ttarget:linux-x86_64",
      " version:0.9.0 target:linux-x86_64",
      "Version:0.9.0 target:linux-x86_64",
  };
  for (const char* comment : refused)
    EXPECT_EQ(read_signed_release(comment).error(),
              "the update's signed comment is not of the form \"version:<version> "
              "target:<target>\"")
        << comment;
}

}  // namespace
}  // namespace bm::service::update
