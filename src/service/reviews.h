// A game's reviews, and posting the member's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "service/catalog.h"

namespace bm::service {

struct ReviewItem {
  std::string author;
  double rating = 0.0;
  std::string reviewText;
  std::string gameVersion;
  std::string perspective;
  int64_t createdAt = 0;
};

struct MyReview {
  std::string version;
  std::string displayVersion;
  double rating = 0.0;
  std::string reviewText;
  std::string perspective;
};

struct LauncherReviews {
  ReviewSummary summary;
  std::vector<ReviewItem> reviews;
  std::vector<MyReview> mine;
  std::vector<int64_t> distribution;
};

Result<ReviewItem> read_review_item(const json::Value& v);
Result<MyReview> read_my_review(const json::Value& v);
Result<LauncherReviews> read_launcher_reviews(const json::Value& v);
json::Value to_json(const ReviewItem& r);
json::Value to_json(const MyReview& r);
json::Value to_json(const LauncherReviews& r);

// GET "{base}/reviews?game=…" with the bearer token.
Result<LauncherReviews> reviews(const std::string& base, const std::string& token,
                                const std::string& slug);

struct ReviewSubmission {
  std::string slug;
  std::string version;
  double rating = 0.0;
  std::string text;
  std::string perspective;
};

// The request body: keys in byte order, "review_text" for the text.
json::Value review_body(const ReviewSubmission& review);

// POST "{base}/review". A failing status fails as every service answer does
// (status_failure); any other answer is judged by the reply's `success`: else
// its `error` text, or "Failed to submit review".
Status submit_review(const std::string& base, const std::string& token,
                     const ReviewSubmission& review);

}  // namespace bm::service
