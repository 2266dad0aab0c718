#include "app/desktop_entry.h"

#include <gtest/gtest.h>

namespace bm {
namespace {

TEST(DesktopEntry, ExecQuotesThePathAndTakesOneUrl) {
  struct Case {
    const char* exe;
    const char* exec;
  } cases[] = {
      {"/opt/bm/brindlemoth-launcher", "\"/opt/bm/brindlemoth-launcher\" %u"},
      {"/home/a b/launcher", "\"/home/a b/launcher\" %u"},
      {"/x/100%/l", "\"/x/100%%/l\" %u"},
      {"/x/$HOME/`l`", "\"/x/\\\\$HOME/\\\\`l\\\\`\" %u"},
      {"/x/\"q\"\\", "\"/x/\\\\\"q\\\\\"\\\\\\\\\" %u"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_value(c.exe), c.exec) << c.exe;
}

TEST(DesktopEntry, ClaimsTheScheme) {
  std::string text = desktop_entry_text("/bin/l", "brindlemoth");
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/bin/l\" %u\n"), std::string::npos);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/brindlemoth;\n"), std::string::npos);
}

}  // namespace
}  // namespace bm
