/*
 * Answers two sprite queries from the content store, each beginning with the data directory and
 * failing with its error.
 */
#include "app/commands.h"
#include "content/sprite_store.h"

namespace bm::commands {

Answer sprite_manifest_get(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(std::string dir, ctx.shell.data_dir());
  return json::optional_to_json(content::read_manifest(dir, args.text("slug")));
}

Answer sprite_published_get(CommandContext& ctx, const Args& args) {
  BM_ASSIGN_OR_RETURN(std::string dir, ctx.shell.data_dir());
  // The token goes along as it is, possibly absent, so being signed out does not stop the command
  // here.
  return json::optional_to_json(content::fetch_published(dir, ctx.deployment.service_base(),
                                                         ctx.state.token.get(), args.text("slug"),
                                                         args.text("platform")));
}

}  // namespace bm::commands
