/*
 * Checks the dispatcher from the page's side, by the exact texts a call is answered with, and the
 * cancel flags kept in the application state. Some tests send a call through a fixture that blocks
 * until the answer comes. Others read the command table or decode arguments directly, so that no
 * command runs. The last test leaves the dispatcher out and works on the state alone.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "app/test_shell.h"

namespace bm {
namespace {

// The dispatcher's context holds references to the three members above it. Members are built in
// declaration order and destroyed in reverse, so the dispatcher must stay last.
struct Fixture {
  AppState state;
  TestShell shell;
  Deployment deployment;
  Dispatcher dispatcher{CommandContext{state, shell, deployment}};

  // Dispatches and waits for the one answer; nullopt when not handled.
  std::optional<Result<json::Value>> call(const std::string& name, const std::string& payload) {
    auto p = json::parse(payload);
    EXPECT_TRUE(p.ok());
    // The responder captures this promise by reference, which holds because the function waits for
    // the answer before returning. A second answer would make set_value throw, as a promise takes
    // one value.
    std::promise<Result<json::Value>> answer;
    bool handled = dispatcher.dispatch(CommandCall{name, *p, false},
                                       [&](Result<json::Value> r) { answer.set_value(r); });
    // An unhandled call leaves the responder untouched, so waiting on the future here would block
    // forever.
    if (!handled) return std::nullopt;
    return answer.get_future().get();
  }
};

// Reads the kind from the table instead of dispatching, so neither the network nor the keyring is
// touched.
TEST(Dispatcher, CommandsThatWaitOnTheServiceOrTheKeyringRunOffTheGtkThread) {
  // Each waits on the network, on a long file operation or on the keyring's
  // unlock prompt: run on the GTK thread, it would freeze the window.
  for (const char* name :
       {"restore_session", "pair_begin", "pair_check", "get_me", "get_library", "get_calendar",
        "get_reviews", "submit_review", "install_game", "locate_existing", "sprite_published_get",
        "install_apk", "perform_apk_self_update", "perform_update", "check_update"}) {
    const CommandSpec* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, CommandKind::kAsync) << name;
  }
}

TEST(Dispatcher, UnknownNamesAreNotHandled) {
  Fixture f;
  // A different case, a trailing space, an empty name and a plugin operation: names match exactly
  // or not at all.
  for (const char* name : {"Install_game", "install_game ", "", "plugin:app|version"})
    EXPECT_FALSE(f.call(name, "{}").has_value()) << name;
}

// The page gets these texts word for word, so any change in wording fails here. An array payload
// such as [] counts as having no keys, while an array in place of a struct is judged by its
// length: 3 elements where 4 are expected.
TEST(Dispatcher, ArgumentErrors) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  } cases[] = {
      {"get_reviews", "{}",
       "invalid args `slug` for command `get_reviews`: command get_reviews missing required key "
       "slug"},
      {"cancel_install", "{}",
       "invalid args `slug` for command `cancel_install`: command cancel_install missing required "
       "key slug"},
      {"submit_review", R"({"slug":"a","version":"1","rating":"5","text":"","perspective":""})",
       "invalid args `rating` for command `submit_review`: invalid type: string \"5\", expected "
       "f64"},
      {"get_library", R"({"platform":null})",
       "invalid args `platform` for command `get_library`: invalid type: null, expected a string"},
      {"get_library", R"({"platform":7})",
       "invalid args `platform` for command `get_library`: invalid type: integer `7`, expected a "
       "string"},
      {"get_library", "[]",
       "invalid args `platform` for command `get_library`: command get_library missing required "
       "key platform"},
      {"set_launch_exe", R"({"slug":"a","platform":"pc","exe":3})",
       "invalid args `exe` for command `set_launch_exe`: invalid type: integer `3`, expected a "
       "string"},
      {"installed_apks", R"({"items":[{"slug":"a","version":"1","currentVersionName":"1"}]})",
       "invalid args `items` for command `installed_apks`: missing field `package`"},
      {"installed_apks", R"({"items":[["a","b","c"]]})",
       "invalid args `items` for command `installed_apks`: invalid length 3, expected struct "
       "ApkQuery with 4 elements"},
  };
  Fixture f;
  for (const Case& c : cases) {
    auto r = f.call(c.command, c.payload);
    ASSERT_TRUE(r.has_value()) << c.command;
    ASSERT_FALSE(r->ok()) << c.command << " " << c.payload;
    EXPECT_EQ(r->error(), c.error);
  }
}

// An optional `exe` may be absent or null, keys the command doesn't know are ignored, and an empty
// string is still a string.
TEST(Dispatcher, AcceptedArguments) {
  struct Case {
    const char* command;
    const char* payload;
  } cases[] = {
      {"submit_review", R"({"slug":"a","version":"1","rating":4,"text":"","perspective":""})"},
      {"set_launch_exe", R"({"slug":"a","platform":"pc"})"},
      {"set_launch_exe", R"({"slug":"a","platform":"pc","exe":null})"},
      {"get_library", R"({"platform":"","app":1,"state":2})"},
  };
  CommandSpec const* entry;
  for (const Case& c : cases) {
    entry = find_command(c.command);
    ASSERT_NE(entry, nullptr);
    auto p = json::parse(c.payload);
    auto args = decode_args(*entry, CommandCall{c.command, *p, false});
    // The streamed operands are evaluated only when the check fails, so error() is not called on a
    // good result.
    EXPECT_TRUE(args.ok()) << c.command << ": " << args.error();
  }
  auto p = json::parse(R"({"slug":"a","version":"1","rating":4,"text":"","perspective":""})");
  auto args = decode_args(*find_command("submit_review"), CommandCall{"submit_review", *p, false});
  // The JSON integer 4 is read back as the floating-point 4.0.
  EXPECT_EQ(args->number("rating"), 4.0);
}

TEST(Dispatcher, BytesPayloadAndBuiltIns) {
  Fixture f;
  std::promise<Result<json::Value>> answer;
  // Dispatched directly because the fixture's helper always passes false for `bytes`.
  f.dispatcher.dispatch(CommandCall{"discard_partial", json::Value(), true},
                        [&](Result<json::Value> r) { answer.set_value(r); });
  EXPECT_EQ(answer.get_future().get().error(),
            "invalid args `installDir` for command `discard_partial`: command discard_partial "
            "expected a value for key installDir but the IPC call used a bytes payload");
  // dump() gives JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(f.call("os_platform", "{}")->value().dump(), "\"pc\"");
  EXPECT_TRUE(f.call("clear_apk_cache", "{}")->value().is_null());
}

TEST(AppState, FlagsAndRegistryKey) {
  AppState s;
  // Both pairs give one key: a bar inside a part is not told apart from the bar between parts.
  EXPECT_EQ(registry_key("x|y", "z"), registry_key("x", "y|z"));
  s.cancel_flags.set("a|pc");  // absent: nothing happens
  EXPECT_TRUE(s.cancel_flags.keys().empty());
  Flag first = s.cancel_flags.register_flag("a|pc");
  // Registering a key again replaces its flag. The first holder keeps its own, which the set below
  // no longer reaches.
  Flag second = s.cancel_flags.register_flag("a|pc");
  s.cancel_flags.set("a|pc");
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
  // Removal compares the flag itself and not just the key; otherwise an ending run would take away
  // the means to cancel its successor.
  s.cancel_flags.remove_if_same("a|pc", first);  // the older run ends: newer flag stays
  EXPECT_EQ(s.cancel_flags.keys().size(), 1u);
  s.cancel_flags.remove_if_same("a|pc", second);
  EXPECT_TRUE(s.cancel_flags.keys().empty());
}

}  // namespace
}  // namespace bm
