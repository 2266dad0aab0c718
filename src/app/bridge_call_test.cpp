#include "app/bridge_call.h"

#include <gtest/gtest.h>

#include <future>

#include "app/test_shell.h"

namespace bm {
namespace {

// The dispatcher is built from state, shell and deployment, so it must be declared after them:
// members are initialised in declaration order.
struct Fixture {
  AppState state;
  TestShell shell;
  Deployment deployment;
  Dispatcher dispatcher{CommandContext{state, shell, deployment}};
  std::vector<std::string> plugin_calls;

  std::string call(const std::string& message, CallSource source = {"main", kOwnOrigin, true}) {
    // The future waits for an answer given later or on another thread. A second answer would make
    // set_value throw, and a missing one would block the test.
    std::promise<std::string> answer;
    route_call(
        message, source, dispatcher,
        [&](const std::string& address, const json::Value& args, Responder respond) {
          plugin_calls.push_back(address + " " + args.dump());
          respond(json::Value("plugin answer"));
        },
        [&](Result<json::Value> r) { answer.set_value(encode_answer(r)); });
    return answer.get_future().get();
  }
};

TEST(BridgeCall, RoutesOwnCommandsPluginsAndUnknownNames) {
  Fixture f;
  // Names are matched exactly: another case or a trailing space makes a command unknown, and the
  // space shows up in the error. A message without args still reaches its command.
  struct Case {
    const char* message;
    const char* answer;
  } cases[] = {
      {R"({"cmd":"os_platform","args":{}})", R"({"ok":true,"value":"pc"})"},
      {R"({"cmd":"os_platform"})", R"({"ok":true,"value":"pc"})"},
      {R"({"cmd":"clear_apk_cache","args":{}})", R"({"ok":true,"value":null})"},
      {R"({"cmd":"Install_game","args":{}})",
       R"({"ok":false,"error":"Command Install_game not found"})"},
      {R"({"cmd":"install_game ","args":{}})",
       R"({"ok":false,"error":"Command install_game  not found"})"},
      {R"({"cmd":"get_reviews","args":{}})",
       R"({"ok":false,"error":"invalid args `slug` for command `get_reviews`: command get_reviews missing required key slug"})"},
      {R"({"cmd":"discard_partial","bytes":true})",
       R"({"ok":false,"error":"invalid args `installDir` for command `discard_partial`: command discard_partial expected a value for key installDir but the IPC call used a bytes payload"})"},
      {R"({"cmd":"plugin:app|version","args":{"x":1}})", R"({"ok":true,"value":"plugin answer"})"},
      {R"({"cmd":"plugin:updater|check","args":{}})",
       R"({"ok":false,"error":"plugin:updater|check not allowed on window \"main\" for app://localhost"})"},
      {R"({"args":{}})", R"({"ok":false,"error":"malformed bridge call"})"},
      {"not json", R"({"ok":false,"error":"malformed bridge call"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.call(c.message), c.answer) << c.message;
  // The refused updater call left no record, so the permission check came before the handler.
  EXPECT_EQ(f.plugin_calls, std::vector<std::string>{"plugin:app|version {\"x\":1}"});
}

TEST(BridgeCall, AnswersOnlyTheMainFrameOfTheOwnOrigin) {
  Fixture f;
  // Each source breaks one condition: a foreign origin, the opaque origin "null", and the right
  // origin in a subframe.
  const CallSource foreign[] = {
      {"main", "https://example.com", true}, {"main", "null", true}, {"main", kOwnOrigin, false}};
  for (const CallSource& s : foreign) {
    EXPECT_EQ(
        f.call(R"({"cmd":"os_platform"})", s),
        R"({"ok":false,"error":"calls are accepted only from the main frame of app://localhost"})");
    EXPECT_EQ(f.call(R"({"cmd":"plugin:app|version"})", s).find(R"("ok":true)"), std::string::npos);
  }
  // Even the plugin operation allowed in the other test never reaches the handler from these
  // sources.
  EXPECT_TRUE(f.plugin_calls.empty());
}

}  // namespace
}  // namespace bm
