/*
 * Checks the grant table, the source rules and the opener's scope through the public functions.
 * The count guards the table's size, while samples show what passes and what is refused.
 */
#include "app/permissions.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

const CallSource kMain{"main", "app://localhost", true};

TEST(Permissions, GrantsExactlyTheTableToTheMainWindowOfTheOwnOrigin) {
  EXPECT_EQ(granted_plugin_command_count(), 96u);
  for (const char* ok : {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                         "plugin:dialog|open", "plugin:app|version", "plugin:event|listen",
                         "plugin:event|unlisten", "plugin:window|title", "plugin:menu|popup"})
    EXPECT_TRUE(check_plugin_call(ok, kMain).ok()) << ok;
  // Beside plugins and commands not in the table, these try near misses: a capital letter, a
  // trailing space, a plugin without a command and the bare prefix.
  for (const char* refused :
       {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:fs|read_file",
        "plugin:shell|execute", "plugin:opener|open_path", "plugin:window|close",
        "plugin:dialog|save", "plugin:opener|Open_url", "plugin:opener|open_url ", "plugin:opener",
        "plugin:"})
    EXPECT_FALSE(check_plugin_call(refused, kMain).ok()) << refused;
}

TEST(Permissions, RefusesOtherWindowsOriginsAndFrames) {
  // Each source differs from kMain in one field, so each refusal shows that this field alone is
  // enough to stop the call.
  const CallSource sources[] = {
      {"other", "app://localhost", true},     {"main", "https://evil.example", true},
      {"main", "app://localhost.evil", true}, {"main", "", true},
      {"main", "app://localhost", false},
  };
  for (const CallSource& s : sources) {
    Status st = check_plugin_call("plugin:app|version", s);
    ASSERT_FALSE(st.ok()) << s.window << " " << s.origin;
    EXPECT_NE(st.error().find("plugin:app|version not allowed"), std::string::npos);
  }
}

TEST(Permissions, OpenerScope) {
  for (const char* ok : {"mailto:a@b.c", "tel:+1", "http://x", "https://x/y?z", "https://"})
    EXPECT_TRUE(url_in_opener_scope(ok)) << ok;
  // Covers other schemes, capitals, a leading space, a scheme that merely resembles http, and
  // empty text.
  for (const char* no : {"file:///etc/passwd", "HTTPS://x", "javascript:alert(1)", "ftp://x",
                         "app://localhost/", " https://x", "httpx://y", ""})
    EXPECT_FALSE(url_in_opener_scope(no)) << no;
}

}  // namespace
}  // namespace bm
