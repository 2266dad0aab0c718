/*
 * Makes the program the current user's handler for a URL scheme. It first looks for an entry an
 * install left in the system's data folders and, failing that, fills in the template and writes a
 * user entry if its content differs. Either file then goes to GLib, which records the default in
 * mimeapps.list, and that file's mode is restored afterwards.
 */
#include "app/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

namespace bm {

// These bytes are read by pointer and size, so they need no terminating null.
extern const unsigned char kDesktopEntryTemplate[];
extern const size_t kDesktopEntryTemplate_size;

namespace {

std::string user_data_home() {
  const char* xdg = g_getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, like an unset one.
  if (xdg && xdg[0] == '/') return xdg;
  return std::string(g_get_home_dir()) + "/.local/share";
}

// Whether the program an entry's Exec names is there to be started: a
// removal may leave the entry behind, and links would then open nothing.
bool program_exists(const std::filesystem::path& entry) {
  GKeyFile* file = g_key_file_new();
  gchar* exec = nullptr;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr))
    exec =
        g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  // The string in exec is a copy of its own and outlives the key file; it stays null when loading
  // fails or the key is absent.
  g_key_file_free(file);
  // The Exec value's quoting is the shell's, with "%%" for a "%".
  gchar** argv = nullptr;
  std::string program;
  if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0]) {
    // Each "%%" yields one "%": "/x/100%%/l" becomes "/x/100%/l", the real path to look for.
    for (const char* c = argv[0]; *c; ++c) {
      program += *c;
      if (c[0] == '%' && c[1] == '%') ++c;
    }
  }
  g_strfreev(argv);
  g_free(exec);
  // An absolute path is checked directly and a bare name is searched in PATH; a file that is not
  // executable gives null.
  gchar* found = program.empty() ? nullptr : g_find_program_in_path(program.c_str());
  const bool there = found != nullptr;
  g_free(found);
  return there;
}

// The entry of `app_id` an install put in the system's data folders, as GLib
// looks them up (XDG_DATA_DIRS, in order), or "" when there is none or its
// program is gone (our own entry then shadows it).
std::string installed_entry(const std::string& app_id) {
  const char* dirs = g_getenv("XDG_DATA_DIRS");
  std::string list = dirs && dirs[0] ? dirs : "/usr/local/share/:/usr/share/";
  // For "/a:/b" start goes 0, 3, 6 and the loop ends, as 6 exceeds the length 5. Empty pieces and
  // relative folders are skipped.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::filesystem::path file =
        std::filesystem::path(dir) / "applications" / (app_id + ".desktop");
    std::error_code ec;
    // The first folder holding the entry decides. If its program is gone the search stops, because
    // this entry would hide one in a later folder.
    if (std::filesystem::is_regular_file(file, ec))
      return program_exists(file) ? file.string() : "";
  }
  return "";
}

// A missing or unreadable file counts as different, so the caller goes on to write it.
bool same_content(const std::filesystem::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return old == text;
}

// The text goes to a sibling file that is then renamed over the target, so a reader finds the old
// entry or the complete new one. Being in the same folder keeps the rename within one file system.
Status write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Err(ec.message());
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings out errors of buffered writes before the old entry is replaced; the
    // block's end closes the stream ahead of the rename.
    if (!out.flush()) return Err("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) return Err(ec.message());
  return Ok();
}

// GLib writes mimeapps.list anew with mode 0600; the member's file keeps its
// own (a link's target, as GLib writes through a link).
class KeptMode {
 public:
  // When the file does not exist yet, mode_ stays empty and the destructor leaves the new file's
  // mode as GLib set it.
  explicit KeptMode(std::filesystem::path path) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) mode_ = st.st_mode & 07777;
  }
  ~KeptMode() {
    struct stat st {};
    if (mode_ && ::stat(path_.c_str(), &st) == 0 && (st.st_mode & 07777) != *mode_)
      ::chmod(path_.c_str(), *mode_);
  }
  KeptMode(const KeptMode&) = delete;
  KeptMode& operator=(const KeptMode&) = delete;

 private:
  std::filesystem::path path_;
  std::optional<mode_t> mode_;
};

Status set_default_handler(const std::filesystem::path& file, const std::string& mime) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return Err("cannot read " + file.string());
  const char* id = g_app_info_get_id(G_APP_INFO(info));
  GAppInfo* current = g_app_info_get_default_for_type(mime.c_str(), FALSE);
  // Compared before current is released, since the identifier belongs to it. A match skips the
  // GLib call and leaves mimeapps.list untouched.
  bool already = current && id && g_strcmp0(g_app_info_get_id(current), id) == 0;
  if (current) g_object_unref(current);
  Status result = Ok();
  GError* error = nullptr;
  // Has to be created before GLib writes, to record the old mode; its destructor puts the mode
  // back when the function returns.
  KeptMode kept(std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list");
  if (!already && !g_app_info_set_as_default_for_type(G_APP_INFO(info), mime.c_str(), &error)) {
    result = Err(error->message);
    g_error_free(error);
  }
  g_object_unref(info);
  return result;
}

}  // namespace

// Two passes: the first quotes for the command line, the second escapes backslashes for the key
// file. "$" becomes "\$" and then "\\$"; a single backslash ends up as four.
std::string desktop_exec_value(const std::string& exe) {
  std::string quoted = "\"";
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\" %u";
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string desktop_entry_text(const std::string& exe, const std::string& scheme,
                               const std::string& app_id) {
  std::string text(reinterpret_cast<const char*>(kDesktopEntryTemplate),
                   kDesktopEntryTemplate_size);
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"@EXEC@", desktop_exec_value(exe)},
        {"@ICON@", app_id},
        {"@SCHEME@", scheme}}) {
    // The search resumes behind the inserted value, so a path that itself contains "@EXEC@" is not
    // expanded again without end.
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

Status register_url_handler(const std::string& app_id, const std::string& exe,
                            const std::string& scheme) {
  // An installed program has its entry already; one of ours beside it would
  // outlive the program's removal.
  std::string installed = installed_entry(app_id);
  if (!installed.empty()) return set_default_handler(installed, "x-scheme-handler/" + scheme);
  std::filesystem::path file =
      std::filesystem::path(user_data_home()) / "applications" / (app_id + ".desktop");
  std::string text = desktop_entry_text(exe, scheme, app_id);
  // The entry must be on disk before the next step, which loads it from the file.
  if (!same_content(file, text)) BM_TRY(write_atomically(file, text));
  return set_default_handler(file, "x-scheme-handler/" + scheme);
}

}  // namespace bm
