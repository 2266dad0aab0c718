/*
 * Converts review documents to records and back, and carries them to and from the service.
 * `read_launcher_reviews` builds the full answer from the item readers, and `reviews` passes it to
 * `fetch` to read the reply. Posting runs the other way: `review_body` makes the body, then
 * `submit_review` sends it and judges the answer. The first field that can't be read ends a reader
 * with that error, so no half-filled record gets out.
 */
#include "service/reviews.h"

#include "service/client.h"
#include "service/record_io.h"

namespace bm::service {

// The indices into `f` follow the order of the key list, so a key added or moved there means
// renumbering the reads below.
Result<ReviewItem> read_review_item(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(json::Fields f, json::read_fields(v, "struct ReviewItem",
                                                        {{"author"},
                                                         {"rating"},
                                                         {"reviewText"},
                                                         {"gameVersion"},
                                                         {"perspective"},
                                                         {"createdAt"}}));
  ReviewItem r;
  BM_ASSIGN_OR_RETURN(r.author, json::read_text(*f[0]));
  BM_ASSIGN_OR_RETURN(r.rating, json::read_f64(*f[1]));
  BM_ASSIGN_OR_RETURN(r.reviewText, json::read_text(*f[2]));
  BM_ASSIGN_OR_RETURN(r.gameVersion, json::read_text(*f[3]));
  BM_ASSIGN_OR_RETURN(r.perspective, json::read_text(*f[4]));
  BM_ASSIGN_OR_RETURN(r.createdAt, json::read_i64(*f[5]));
  return r;
}

Result<MyReview> read_my_review(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(
          v, "struct MyReview",
          {{"version"}, {"displayVersion", false}, {"rating"}, {"reviewText"}, {"perspective"}}));
  MyReview r;
  BM_ASSIGN_OR_RETURN(r.version, json::read_text(*f[0]));
  // The one optional key here. `f[1]` is handed over as a pointer, not dereferenced like its
  // neighbours, because the key may be absent; the field is then empty.
  BM_ASSIGN_OR_RETURN(r.displayVersion, json::text_or(f[1]));
  BM_ASSIGN_OR_RETURN(r.rating, json::read_f64(*f[2]));
  BM_ASSIGN_OR_RETURN(r.reviewText, json::read_text(*f[3]));
  BM_ASSIGN_OR_RETURN(r.perspective, json::read_text(*f[4]));
  return r;
}

Result<LauncherReviews> read_launcher_reviews(const json::Value& v) {
  BM_ASSIGN_OR_RETURN(
      json::Fields f,
      json::read_fields(
          v, "struct LauncherReviews",
          {{"summary"}, {"reviews", false}, {"mine", false}, {"distribution", false}}));
  LauncherReviews r;
  BM_ASSIGN_OR_RETURN(r.summary, read_review_summary(*f[0]));
  // One unreadable item refuses the entire answer, while an absent list just reads as empty.
  BM_ASSIGN_OR_RETURN(r.reviews, list_or_empty<ReviewItem>(f[1], read_review_item));
  BM_ASSIGN_OR_RETURN(r.mine, list_or_empty<MyReview>(f[2], read_my_review));
  BM_ASSIGN_OR_RETURN(r.distribution, list_or_empty<int64_t>(f[3], json::read_i64));
  return r;
}

json::Value to_json(const ReviewItem& r) {
  json::Value o = json::Value::object();
  o.add("author", r.author);
  o.add("rating", r.rating);
  o.add("reviewText", r.reviewText);
  o.add("gameVersion", r.gameVersion);
  o.add("perspective", r.perspective);
  o.add("createdAt", r.createdAt);
  return o;
}

json::Value to_json(const MyReview& r) {
  json::Value o = json::Value::object();
  o.add("version", r.version);
  o.add("displayVersion", r.displayVersion);
  o.add("rating", r.rating);
  o.add("reviewText", r.reviewText);
  o.add("perspective", r.perspective);
  return o;
}

// Key order in the text is the order of the `add` calls. All three lists are written even when
// empty, so a reader of the output finds every key.
json::Value to_json(const LauncherReviews& r) {
  json::Value reviews = json::Value::array();
  for (const ReviewItem& item : r.reviews) reviews.push_back(to_json(item));
  json::Value mine = json::Value::array();
  for (const MyReview& item : r.mine) mine.push_back(to_json(item));
  json::Value o = json::Value::object();
  o.add("summary", to_json(r.summary));
  o.add("reviews", std::move(reviews));
  o.add("mine", std::move(mine));
  o.add("distribution", list_to_json(r.distribution));
  return o;
}

Result<LauncherReviews> reviews(const std::string& base, const std::string& token,
                                const std::string& slug) {
  return fetch<LauncherReviews>(get(base, "/reviews", {{"game", slug}}, &token),
                                read_launcher_reviews);
}

// The order of this list doesn't reach the wire; the body is sorted by key.
json::Value review_body(const ReviewSubmission& review) {
  return body_object({{"slug", review.slug},
                      {"version", review.version},
                      {"rating", review.rating},
                      {"review_text", review.text},
                      {"perspective", review.perspective}});
}

Status submit_review(const std::string& base, const std::string& token,
                     const ReviewSubmission& review) {
  // Kept in a local because `post` is given its address.
  json::Value body = review_body(review);
  BM_ASSIGN_OR_RETURN(json::Value reply, fetch_json(post(base, "/review", &body, &token)));
  const json::Value* success = reply_member(reply, "success");
  // Only a JSON `true` counts as success; `1` or `"true"` falls through to the error below.
  if (success && success->is_bool() && success->as_bool()) return Ok();
  const json::Value* error = reply_member(reply, "error");
  // `{"success":false,"error":"x"}` fails with `x`. An error that isn't text is passed over for
  // the general message.
  if (error && error->is_string()) return Err(error->as_string());
  return Err("Failed to submit review");
}

}  // namespace bm::service
