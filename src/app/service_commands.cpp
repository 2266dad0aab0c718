// The account and session commands: each takes the token through `tok`, then
// makes one request of the web-service client.
#include "app/commands.h"
#include "service/account.h"
#include "service/calendar.h"
#include "service/catalog.h"
#include "service/reviews.h"
#include "service/service_clock.h"
#include "service/session.h"

namespace bm::commands {

// Runs off the GTK thread: the read may wait for the keyring's unlock prompt.
Answer restore_session(CommandContext& ctx, const Args&) {
  Result<std::string> data_dir = ctx.shell.data_dir();
  if (!data_dir.ok()) return json::Value(false);
  // A keyring that refuses is said, not taken for a member who never signed in.
  BM_ASSIGN_OR_RETURN(std::optional<std::string> token, service::load_token(*data_dir));
  if (!token) return json::Value(false);
  ctx.state.token.set(std::move(*token));
  return json::Value(true);
}

Answer pair_begin(CommandContext& ctx, const Args&) {
  BM_ASSIGN_OR_RETURN(service::StartResp start, service::pair_start(ctx.deployment.service_base()));
  json::Value answer = json::Value::array();
  answer.push_back(start.code);
  answer.push_back(service::pairing_address(ctx.deployment.site_url, start.code));
  return answer;
}

Answer pair_check(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(std::optional<std::string> token,
                      service::pair_poll(ctx.deployment.service_base(), args.text("code")));
  if (!token) return json::Value(false);
  BM_ASSIGN_OR_RETURN(std::string data_dir, ctx.shell.data_dir());
  // Saved before it is used, so a "true" always survives a restart.
  BM_TRY(service::store_token(data_dir, *token));
  ctx.state.token.set(std::move(*token));
  return json::Value(true);
}

Answer get_me(CommandContext& ctx, const Args&) {
  BM_ASSIGN_OR_RETURN(std::string token, service::tok(ctx.state.token));
  BM_ASSIGN_OR_RETURN(service::Me me, service::me(ctx.deployment.service_base(), token));
  return service::to_json(me);
}

Answer get_library(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(std::string token, service::tok(ctx.state.token));
  BM_ASSIGN_OR_RETURN(service::Library library, service::library(ctx.deployment.service_base(),
                                                                 token, args.text("platform")));
  return service::to_json(library.games);
}

Answer get_calendar(CommandContext& ctx, const Args&) {
  BM_ASSIGN_OR_RETURN(std::string token, service::tok(ctx.state.token));
  BM_ASSIGN_OR_RETURN(std::vector<service::CalendarEntry> entries,
                      service::calendar(ctx.deployment.service_base(), token));
  return service::to_json(entries);
}

Answer get_reviews(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(std::string token, service::tok(ctx.state.token));
  BM_ASSIGN_OR_RETURN(service::LauncherReviews reviews,
                      service::reviews(ctx.deployment.service_base(), token, args.text("slug")));
  return service::to_json(reviews);
}

Answer submit_review(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(std::string token, service::tok(ctx.state.token));
  service::ReviewSubmission review{args.text("slug"), args.text("version"), args.number("rating"),
                                   args.text("text"), args.text("perspective")};
  BM_TRY(service::submit_review(ctx.deployment.service_base(), token, review));
  return json::Value();
}

Answer service_clock(CommandContext&, const Args&) {
  std::optional<int64_t> offset = service::service_clock().offset_ms();
  if (!offset) return json::Value();
  return json::Value(*offset);
}

// Runs off the GTK thread: the keyring may ask for its password. Answers null,
// or the words saying the keyring kept the old sign-in (never used again).
Answer logout(CommandContext& ctx, const Args&) {
  BM_ASSIGN_OR_RETURN(std::string data_dir, ctx.shell.data_dir());
  BM_ASSIGN_OR_RETURN(std::optional<std::string> kept, service::clear_token(data_dir));
  ctx.state.token.clear();
  return json::optional_to_json(kept);
}

}  // namespace bm::commands
