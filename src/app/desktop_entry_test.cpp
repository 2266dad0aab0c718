/*
 * Tests the entry's text and quoting, then registers for real in temporary homes and reads back
 * what GLib resolves and writes. Registration runs in forked children, which report through a file
 * and their exit status. The README's removal command is also extracted and run against sample
 * mimeapps.list files, and against one that registration itself produced.
 */
#include "app/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/file_mode_for_test.h"
#include "platform/remove_tree_for_test.h"

namespace bm {
namespace {

TEST(DesktopEntry, ExecQuotesThePathAndTakesOneUrl) {
  // The expected values are the raw text of the file, after both escaping passes. In the last case
  // the path's closing backslash appears as four, followed by the closing quote.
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
  // With position 0, rfind can match just at the start, which makes this a prefix check.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  // The newlines on both sides make each text match a whole line, not a part of a longer one.
  for (const char* line :
       {"\nType=Application\n", "\nExec=\"/bin/l\" %u\n", "\nIcon=com.example.app\n",
        "\nMimeType=x-scheme-handler/brindlemoth;\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // Works as a check because none of the values passed in contains an "@".
  EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder is left: " << text;
}

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing answer shows up as a failed
// comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Registers in a child process with a home of its own, since GLib reads the
// XDG folders once per process; answers the file the handler then resolves to.
std::string register_in(const fs::path& home, const std::string& data_dirs,
                        const std::string& app_id = "com.example.app",
                        const std::string& scheme = "bmtest") {
  const fs::path answer = home / "handler";
  pid_t child = fork();
  if (child == 0) {
    // The variables must be in place before the child's first GLib call; the parent's environment
    // stays as it was.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
    // The entry needs a program that exists, as GLib refuses to load one whose Exec program cannot
    // be found.
    Status registered = register_url_handler(app_id, "/bin/true", scheme);
    if (!registered.ok()) {
      // The temporary stream is closed at the end of the statement. That matters because _exit
      // flushes no C++ streams and runs no destructors.
      std::ofstream(answer) << registered.error();
      _exit(1);
    }
    const std::string mime = "x-scheme-handler/" + scheme;
    GAppInfo* handler = g_app_info_get_default_for_type(mime.c_str(), FALSE);
    // Status 2 means registration reported success but GLib knows no handler; status 1 means
    // registration failed, with its error in the answer file.
    if (!handler) _exit(2);
    std::ofstream(answer) << g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(handler));
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child's failure becomes a failure of the calling test, showing the raw wait status and
  // whatever the child wrote.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << read(answer);
  return read(answer);
}

struct Scratch {
  fs::path root;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "bm-desktop-entry-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so it needs a writable string and not a
    // constant.
    root = mkdtemp(tmpl.data());
  }
  ~Scratch() { remove_tree(root); }
};

TEST(DesktopEntry, WritesItsOwnEntryOnlyWhereNoInstalledOneLies) {
  Scratch scratch;
  const fs::path root = scratch.root;
  const fs::path system = root / "system",
                 installed = system / "applications/com.example.app.desktop";
  fs::create_directories(installed.parent_path());
  // Names /bin/sh, which is present, so this entry passes the check that its program can be
  // started.
  std::ofstream(installed) << desktop_entry_text("/bin/sh", "bmtest", "com.example.app");
  const fs::path empty = root / "empty";
  fs::create_directories(empty);
  // An entry a removal left behind: its program is gone.
  const fs::path left = root / "left";
  fs::create_directories(left / "applications");
  std::ofstream(left / "applications/com.example.app.desktop") << desktop_entry_text(
      (root / "removed/brindlemoth-launcher").string(), "bmtest", "com.example.app");

  // The second case puts an empty folder first and ends the system folder with a slash, so the
  // search has to move on and cope with both spellings. In the third, the stale entry is found
  // first and the user's own entry must take over.
  struct Case {
    const char* name;
    std::string data_dirs;
    bool writes_own;
  } cases[] = {
      {"none installed", empty.string(), true},
      {"installed", empty.string() + ":" + system.string() + "/", false},
      {"installed, its program gone", left.string() + ":" + empty.string(), true},
  };
  for (const Case& c : cases) {
    const fs::path home = root / c.name;
    fs::create_directories(home);
    // Each case has a home of its own, so an entry written by one case cannot satisfy the next.
    const fs::path own = home / "data/applications/com.example.app.desktop";
    const std::string handler = register_in(home, c.data_dirs);
    EXPECT_EQ(fs::exists(own), c.writes_own) << c.name;
    EXPECT_EQ(fs::path(handler), c.writes_own ? own : installed) << c.name;
    // The list names the entry by identifier and not by path, so the same line is expected
    // whichever file is the handler.
    EXPECT_NE(read(home / "config/mimeapps.list")
                  .find("x-scheme-handler/bmtest=com.example.app.desktop;"),
              std::string::npos)
        << c.name << ": " << read(home / "config/mimeapps.list");
  }
  // Registering against an installed entry must leave its content unchanged.
  EXPECT_EQ(read(installed), desktop_entry_text("/bin/sh", "bmtest", "com.example.app"));
}

// The README's command that takes the launcher out of the default handlers, run
// as a member runs it, in `home`.
void run_readme_removal(const fs::path& home) {
  std::istringstream readme(read(fs::path(std::getenv("BM_SOURCE_DIR")) / "README.md"));
  std::string line, command;
  // Both words must be on one line; if several lines qualify, the last one is run.
  while (std::getline(readme, line))
    if (line.find("mimeapps.list") != std::string::npos && line.find("sed -i") != std::string::npos)
      command = line;
  ASSERT_FALSE(command.empty()) << "the README gives no command for mimeapps.list";
  // Run from a script file, the command keeps its own quoting and needs no second escaping for the
  // shell call below.
  std::ofstream(home / "remove.sh") << command << "\n";
  const std::string run = "HOME='" + home.string() + "' sh '" + (home / "remove.sh").string() + "'";
  ASSERT_EQ(std::system(run.c_str()), 0) << command;
}

TEST(DesktopEntry, TheReadmesRemovalKeepsEveryOtherHandler) {
  Scratch scratch;
  // Expected results follow three rules. The launcher's identifier goes wherever it stands in a
  // list, also twice in a row; a line left without any handler goes entirely; and
  // "com.brindlemoth.launcher.demo.desktop", which merely begins alike, stays.
  struct Case {
    const char* name;
    std::string before, after;
    bool linked;  // the member keeps mimeapps.list among their dotfiles, linked in
  } cases[] = {
      {"entries among others",
       "[Default Applications]\n"
       "x-scheme-handler/brindlemoth=other.desktop;com.brindlemoth.launcher.desktop;\n"
       "x-scheme-handler/http=browser.desktop\n"
       "[Added Associations]\n"
       "x-scheme-handler/brindlemoth=com.brindlemoth.launcher.desktop;other.desktop;\n"
       "x-scheme-handler/brindlemoth-extra=com.brindlemoth.launcher.desktop\n"
       "x-scheme-handler/demo=com.brindlemoth.launcher.demo.desktop;\n",
       "[Default Applications]\n"
       "x-scheme-handler/brindlemoth=other.desktop;\n"
       "x-scheme-handler/http=browser.desktop\n"
       "[Added Associations]\n"
       "x-scheme-handler/brindlemoth=other.desktop;\n"
       "x-scheme-handler/demo=com.brindlemoth.launcher.demo.desktop;\n",
       false},
      {"two adjacent entries",
       "[Added Associations]\n"
       "x-scheme-handler/brindlemoth=other.desktop;com.brindlemoth.launcher.desktop;"
       "com.brindlemoth.launcher.desktop;\n"
       "x-scheme-handler/brindlemoth-extra=com.brindlemoth.launcher.desktop;"
       "com.brindlemoth.launcher.desktop\n"
       "x-scheme-handler/demo=com.brindlemoth.launcher.desktop;com.brindlemoth.launcher.desktop;"
       "other.desktop;\n",
       "[Added Associations]\n"
       "x-scheme-handler/brindlemoth=other.desktop;\n"
       "x-scheme-handler/demo=other.desktop;\n",
       false},
      {"a linked mimeapps.list",
       "[Default Applications]\n"
       "x-scheme-handler/brindlemoth=com.brindlemoth.launcher.desktop;\n"
       "x-scheme-handler/http=browser.desktop\n",
       "[Default Applications]\n"
       "x-scheme-handler/http=browser.desktop\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path member = scratch.root / c.name;
    fs::create_directories(member / ".config");
    const fs::path list = member / ".config/mimeapps.list";
    // kept is the file holding the content and list is the path the command is given; they differ
    // just in the linked case.
    const fs::path kept = c.linked ? member / "dotfiles/mimeapps.list" : list;
    fs::create_directories(kept.parent_path());
    std::ofstream(kept) << c.before;
    // The target is relative to the link's folder .config, hence the step up to reach dotfiles.
    if (c.linked) fs::create_symlink("../dotfiles/mimeapps.list", list);
    // A failed ASSERT in the helper leaves just the helper, so this wrapper is needed to stop the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(run_readme_removal(member));
    EXPECT_EQ(read(kept), c.after);
    // The edit must go through the link; replacing it with a regular file would cut the member's
    // dotfiles off.
    EXPECT_EQ(fs::is_symlink(list), c.linked);
  }

  // What the program itself writes beside a member's other handler.
  const fs::path fresh = scratch.root / "fresh";
  fs::create_directories(fresh / "data/applications");
  // A complete entry with a program that exists, so that GLib can load the other handler as a real
  // application.
  std::ofstream(fresh / "data/applications/other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
         "MimeType=x-scheme-handler/brindlemoth;\n";
  fs::create_directories(fresh / "config");
  std::ofstream(fresh / "config/mimeapps.list")
      << "[Added Associations]\nx-scheme-handler/brindlemoth=other.desktop;\n";
  // The folder "none" is never created, so no installed entry is found and the program writes its
  // own.
  register_in(fresh, (scratch.root / "none").string(), "com.brindlemoth.launcher", "brindlemoth");
  const std::string written = read(fresh / "config/mimeapps.list");
  // Without this check, a registration that wrote nothing would let the removal below pass with
  // nothing to remove.
  ASSERT_NE(written.find("com.brindlemoth.launcher.desktop"), std::string::npos) << written;
  fs::create_directories(fresh / ".config");
  // Registration used XDG_CONFIG_HOME at "config", while the command is run with HOME and edits
  // the list under ".config".
  fs::rename(fresh / "config/mimeapps.list", fresh / ".config/mimeapps.list");
  ASSERT_NO_FATAL_FAILURE(run_readme_removal(fresh));
  const std::string left = read(fresh / ".config/mimeapps.list");
  EXPECT_EQ(left.find("com.brindlemoth.launcher"), std::string::npos) << left;
  EXPECT_NE(left.find("x-scheme-handler/brindlemoth=other.desktop;"), std::string::npos) << left;
}

TEST(DesktopEntry, TheMembersMimeappsListKeepsItsModeWhenTheHandlerIsWritten) {
  Scratch scratch;
  // Both modes differ from the 0600 that GLib leaves, so a lost mode cannot go unnoticed.
  for (const fs::perms mode : {fs::perms(0644), fs::perms(0640)}) {
    // The folder name is the mode in decimal: 420 for 0644 and 416 for 0640.
    const fs::path home = scratch.root / std::to_string(static_cast<int>(mode));
    const fs::path list = home / "config/mimeapps.list";
    fs::create_directories(list.parent_path());
    std::ofstream(list) << "[Default Applications]\nx-scheme-handler/http=browser.desktop\n";
    fs::permissions(list, mode);
    register_in(home, (scratch.root / "none").string());
    // Shows the list was really rewritten; an untouched file would keep its mode without proving
    // anything.
    ASSERT_NE(read(list).find("com.example.app.desktop"), std::string::npos) << read(list);
    EXPECT_EQ(mode_of(list), static_cast<uint32_t>(mode)) << std::oct << static_cast<int>(mode);
  }
}

}  // namespace
}  // namespace bm
