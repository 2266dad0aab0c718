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

TEST(DesktopEntry, ClaimsTheSchemeAndNamesTheIconAfterTheApplication) {
  std::string text = desktop_entry_text("/bin/l", "brindlemoth", "com.example.app");
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  for (const char* line :
       {"\nType=Application\n", "\nExec=\"/bin/l\" %u\n", "\nIcon=com.example.app\n",
        "\nMimeType=x-scheme-handler/brindlemoth;\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder is left: " << text;
}

}  // namespace
}  // namespace bm
