// For tests: a Secret Service of their own. A private D-Bus session with an
// unlocked gnome-keyring, so tests that use the session token's single
// credential item run side by side without seeing each other.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/remove_tree_for_test.h"
#include "platform/result.h"

extern char** environ;

namespace bm::testing {

// The desktops a member may have: a keyring that is open (it was unlocked at
// log-in), none at all (nothing provides the Secret Service, as in a bare
// window-manager session), or one that asks for its password in a dialog
// on the test's display when something needs it unlocked.
enum class Keyring { kUnlocked, kNone, kPrompting };

class PrivateKeyring {
 public:
  explicit PrivateKeyring(Keyring kind = Keyring::kUnlocked) : kind_(kind) {}
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;
  ~PrivateKeyring() { stop(); }

  // Starts the session and the keyring; returns once the keyring serves.
  Status start() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bm-keyring-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return Err("cannot create a folder for the keyring");
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/data/keyrings");
    std::filesystem::create_directories(dir_ + "/run");
    chmod((dir_ + "/run").c_str(), 0700);

    std::vector<std::string> env_text = {"HOME=" + dir_, "XDG_DATA_HOME=" + dir_ + "/data",
                                         "XDG_RUNTIME_DIR=" + dir_ + "/run"};
    // Without a display the keyring cannot show a password prompt (which
    // nobody would answer): what needs one, such as writing into a locked
    // keyring, is refused at once. A prompting one shows it on the test's.
    const bool display = kind_ == Keyring::kPrompting;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("HOME=", 0) && kv.rfind("XDG_DATA_HOME=", 0) &&
          kv.rfind("XDG_RUNTIME_DIR=", 0) && kv.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) &&
          (display || (kv.rfind("DISPLAY=", 0) && kv.rfind("WAYLAND_DISPLAY=", 0))))
        env_text.push_back(kv);
    }
    if (display) env_text.push_back("NO_AT_BRIDGE=1");  // the dialog needs no accessibility bus
    std::vector<char*> envp;
    for (std::string& kv : env_text) envp.push_back(kv.data());
    envp.push_back(nullptr);

    // The session ends, taking the keyring with it, when the shell's sleep is killed.
    const char* script =
        "eval \"$(printf pass | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null"
        " && gdbus wait --session --timeout 20 org.freedesktop.secrets"
        " && echo \"$DBUS_SESSION_BUS_ADDRESS\" && exec sleep 100000";
    // A bus that knows of no services to start: nothing ever provides the keyring.
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=" << dir_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    // Else the system's session bus, listening in the folder: the system's
    // listens in /tmp, where a bus that is killed leaves its socket.
    const std::string session = dir_ + "/session.conf";
    std::ofstream(session) << session_config();
    std::vector<std::string> args = {
        "dbus-run-session", "--config-file=" + session, "--", "sh", "-c", script};
    if (kind_ == Keyring::kNone)
      args = {"dbus-run-session",
              "--config-file=" + config,
              "--",
              "sh",
              "-c",
              "echo \"$DBUS_SESSION_BUS_ADDRESS\" && exec sleep 100000"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return Err("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = posix_spawnp(&pid_, "dbus-run-session", &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      pid_ = -1;
      return Err("cannot start dbus-run-session");
    }
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.empty()) return Err("the private keyring did not start");
    address_ = line;
    return Ok();
  }

  void stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);  // the group of the session we started
      int status = 0;
      waitpid(pid_, &status, 0);
      // Services the session started belong to the group too: let them go
      // before their folder is removed.
      for (int i = 0; i < 200 && kill(-pid_, 0) == 0; ++i) usleep(10000);
      kill(-pid_, SIGKILL);
      pid_ = -1;
    }
    // The document portal the session started mounted its store in the runtime folder.
    remove_tree(dir_);
    dir_.clear();
  }

  // The keyring's unlock dialog, as a member answers it (kPrompting only):
  // types `password` into it and presses Return, or, with none, presses
  // Escape (its Cancel). Waits up to `timeout_s` for the dialog to show.
  Status answer_prompt(const std::optional<std::string>& password, int timeout_s = 60) {
    std::string find = "xdotool search --sync --onlyvisible --name 'Unlock' | head -n 1";
    std::string keys = password
                           ? "xdotool type --delay 40 '" + *password + "' && xdotool key Return"
                           : "xdotool key Escape";
    std::string cmd = "w=$(timeout " + std::to_string(timeout_s) + " " + find +
                      ") && [ -n \"$w\" ] && xdotool windowfocus --sync \"$w\" && " + keys;
    if (std::system(cmd.c_str()) != 0) return Err("the keyring's unlock dialog did not show");
    return Ok();
  }

  // Whether the keyring's unlock dialog is on the display now.
  static bool prompt_shown() {
    return std::system("xdotool search --onlyvisible --name 'Unlock' >/dev/null 2>&1") == 0;
  }

  // DBUS_SESSION_BUS_ADDRESS of the private session.
  const std::string& bus_address() const { return address_; }

  // With kNone: a keyring starts on the bus after all, as a member starting
  // one would; returns once it serves. It ends with the session.
  Status start_keyring() {
    std::string cmd = "cd '" + dir_ + "' && HOME='" + dir_ + "' XDG_DATA_HOME='" + dir_ +
                      "/data' XDG_RUNTIME_DIR='" + dir_ + "/run' DBUS_SESSION_BUS_ADDRESS='" +
                      address_ +
                      "' sh -c 'printf pass | gnome-keyring-daemon --unlock --components=secrets"
                      " >/dev/null && gdbus wait --session --timeout 20 org.freedesktop.secrets'";
    if (std::system(cmd.c_str()) != 0) return Err("the keyring did not start on the bus");
    return Ok();
  }

  // Locks the keyring that takes new items (the one `start` unlocked), as a
  // member locking it would; the Secret Service then refuses to write there.
  Status lock() {
    std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + address_ +
                      "' gdbus call --session --dest org.freedesktop.secrets"
                      " --object-path /org/freedesktop/secrets"
                      " --method org.freedesktop.Secret.Service.Lock"
                      " \"['/org/freedesktop/secrets/collection/login']\" >/dev/null";
    if (std::system(cmd.c_str()) != 0) return Err("cannot lock the private keyring");
    return Ok();
  }

  // Ends the keyring's daemon, as a crash would. On a kNone session (after
  // start_keyring) nothing starts it again; returns once it left the bus.
  Status stop_keyring() {
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' gdbus call --session" +
                            " --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus" +
                            " --method org.freedesktop.DBus.";
    // Answered as "(uint32 1234,)".
    std::string pid = output(bus + "GetConnectionUnixProcessID org.freedesktop.secrets");
    size_t digits = pid.find("uint32 ");
    if (digits == std::string::npos) return Err("no keyring on the bus: " + pid);
    if (kill(std::stoi(pid.substr(digits + 7)), SIGKILL) != 0) return Err("cannot end the keyring");
    for (int i = 0; i < 200; ++i) {
      if (output(bus + "NameHasOwner org.freedesktop.secrets").find("false") != std::string::npos)
        return Ok();
      usleep(50000);
    }
    return Err("the keyring did not leave the bus");
  }

  // How many items the keyring holds under `service` and `account`, locked or
  // not, as it lists them without unlocking anything; -1 when it cannot say.
  int items(const std::string& service, const std::string& account) const {
    std::string found = output("DBUS_SESSION_BUS_ADDRESS='" + address_ +
                               "' gdbus call --session --dest org.freedesktop.secrets"
                               " --object-path /org/freedesktop/secrets"
                               " --method org.freedesktop.Secret.Service.SearchItems"
                               " \"{'service':'" +
                               service + "','account':'" + account + "'}\"");
    if (found.empty() || found[0] != '(') return -1;
    int count = 0;
    for (size_t at = found.find("/collection/"); at != std::string::npos;
         at = found.find("/collection/", at + 1))
      ++count;
    return count;
  }

 private:
  static std::string output(const std::string& cmd) {
    std::string out;
    FILE* pipe = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
  }

  // The system's session bus configuration, listening in `dir_`.
  std::string session_config() const {
    std::ifstream in("/usr/share/dbus-1/session.conf");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t listen = text.find("<listen>");
    const size_t end = text.find("</listen>", listen);
    if (listen != std::string::npos && end != std::string::npos)
      text.replace(listen, end - listen, "<listen>unix:dir=" + dir_);
    const std::string relative = "<includedir>session.d</includedir>";
    if (const size_t at = text.find(relative); at != std::string::npos)
      text.replace(at, relative.size(), "<includedir>/usr/share/dbus-1/session.d</includedir>");
    return text;
  }

  Keyring kind_;
  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
};

}  // namespace bm::testing
