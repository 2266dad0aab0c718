/*
 * Runs a single command of the command table inside a child process and reports the outcome as
 * text lines on stdout plus an exit status. The parent's ChildCommand becomes an argument list,
 * which the child parses back and hands to run_child. That prepares the disk if asked, arms the
 * kill point, dispatches the command and blocks for its answer. Checks on a mounted tmpfs run here
 * because the mount lives in the child's own namespace, where the parent cannot see it.
 */
#include "command_child.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "app/app_state.h"
#include "app/deployment.h"
#include "app/dispatcher.h"
#include "app/shell.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "write_points.h"

namespace soak {
namespace {

namespace fs = std::filesystem;

// The token the soak's service grants.
constexpr char kToken[] = "soak";

// Lets commands run without a window: events are dropped but answered Ok, so a command that emits
// goes on, while opening a URL or restarting is an error.
class ChildShell : public bm::Shell {
 public:
  explicit ChildShell(std::string dir) : dir_(std::move(dir)) {}
  bm::Result<std::string> data_dir() override { return dir_; }
  bm::Status emit(const std::string&, const bm::json::Value&) override { return bm::Ok(); }
  bm::Status open_url(const std::string&) override { return bm::Err("no browser in the soak"); }
  bm::Status restart(const std::string&) override { return bm::Err("no restart in the soak"); }

 private:
  std::string dir_;
};

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out.flush());
}

// A mount namespace of this process's own, with a tmpfs at `at`.
std::string mount_tmpfs(const std::string& at, uint64_t bytes) {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Without the right to mount, a user namespace of our own may give it.
    uid_t uid = ::getuid();
    // Both ids are read before the unshare: in a new user namespace without a map they would read
    // as the overflow id.
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("cannot make a mount namespace: ") + std::strerror(errno);
    // The kernel refuses an unprivileged gid_map until setgroups is denied, so this write comes
    // first. For uid 1000 the uid map reads "0 1000 1": root inside is user 1000 outside, which
    // gives the right to mount.
    write_text("/proc/self/setgroups", "deny");
    write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  // A new namespace can inherit shared propagation; without this the tmpfs could appear in the
  // parent's namespace too.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("cannot make mounts private: ") + std::strerror(errno);
  fs::create_directories(at);
  std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  return "";
}

// Writes the index, then fills every byte left with one more file.
std::string fill_after_index(const std::string& data_dir, const std::string& index_text) {
  // The index goes first, while there is still room for it.
  bm::Status s = bm::write_file_atomic(fs::path(data_dir) / "installed.json", index_text);
  if (!s.ok()) return "cannot write the index: " + s.error();
  std::FILE* f = std::fopen((fs::path(data_dir) / "filler").c_str(), "wb");
  if (!f) return "cannot create the filler";
  std::string block(4096, 'f');
  // The flush matters: fwrite alone may only fill the stdio buffer and succeed on a full disk. A
  // short write or a failed flush ends the loop.
  while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
  // Single bytes too, so that not even a small file fits.
  f = std::fopen((fs::path(data_dir) / "filler").c_str(), "ab");
  while (f && std::fputc('f', f) != EOF && std::fflush(f) == 0) {
  }
  if (f) std::fclose(f);
  return "";
}

bm::Result<bm::json::Value> dispatch(bm::Dispatcher& dispatcher, const std::string& name,
                                     bm::json::Value payload) {
  // Shared with the responder: the command's thread may still be inside set_value when
  // this thread has its answer and moves on.
  auto answer = std::make_shared<std::promise<bm::Result<bm::json::Value>>>();
  std::future<bm::Result<bm::json::Value>> future = answer->get_future();
  if (!dispatcher.dispatch({name, std::move(payload)}, [answer](bm::Result<bm::json::Value> r) {
        answer->set_value(std::move(r));
      }))
    return bm::Err("no such command: " + name);
  // Blocks until the responder has run; there is no timeout.
  return future.get();
}

void print(const bm::Result<bm::json::Value>& r) {
  if (r.ok()) {
    std::printf("ok %s\n", r->dump().c_str());
  } else {
    std::printf("error %s\n", r.error().c_str());
  }
  // Stdout into a pipe is buffered, so without the flush a later SIGKILL would lose this answer.
  std::fflush(stdout);
}

}  // namespace

std::vector<std::string> child_arguments(const ChildCommand& c) {
  std::vector<std::string> out = {"--child", c.origin, c.data_dir, c.name, c.args};
  if (!c.tmpfs_at.empty()) {
    // A 2 MiB tmpfs at /w/disk gives "--tmpfs /w/disk 2097152".
    out.insert(out.end(), {"--tmpfs", c.tmpfs_at, std::to_string(c.tmpfs_bytes)});
  }
  if (c.fill_with_index) out.insert(out.end(), {"--fill-with-index", *c.fill_with_index});
  if (!c.then_discard.empty()) out.insert(out.end(), {"--then-discard", c.then_discard});
  // With kill_at 0 neither flag is written, so kill_at_record is not passed on.
  if (c.kill_at)
    out.insert(out.end(), {c.kill_at_record ? "--kill-at-record" : "--kill-at",
                           std::to_string(c.kill_at)});
  return out;
}

// Inverse of child_arguments: five fixed places, then flags in any order. An unknown flag, or one
// without its value, gives nullopt; a count that is not a number makes stoull throw.
std::optional<ChildCommand> parse_child_arguments(const std::vector<std::string>& a) {
  if (a.size() < 5 || a[0] != "--child") return std::nullopt;
  ChildCommand c;
  c.origin = a[1];
  c.data_dir = a[2];
  c.name = a[3];
  c.args = a[4];
  for (size_t i = 5; i < a.size(); ++i) {
    if (a[i] == "--tmpfs" && i + 2 < a.size()) {
      c.tmpfs_at = a[i + 1];
      c.tmpfs_bytes = std::stoull(a[i + 2]);
      i += 2;
    } else if (a[i] == "--fill-with-index" && i + 1 < a.size()) {
      c.fill_with_index = a[++i];
    } else if (a[i] == "--then-discard" && i + 1 < a.size()) {
      c.then_discard = a[++i];
    } else if ((a[i] == "--kill-at" || a[i] == "--kill-at-record") && i + 1 < a.size()) {
      c.kill_at_record = a[i] == "--kill-at-record";
      c.kill_at = std::stoull(a[++i]);
    } else {
      return std::nullopt;
    }
  }
  return c;
}

// Returns 0 when the command answers ok, 3 when it answers an error and 4 when the setup fails.
// The "setup " prefix lets the soak's full-disk runs count as skipped.
int run_child(const ChildCommand& c) {
  // Comes before anything that may start a thread, since a user namespace can only be unshared by
  // a single-threaded process.
  if (!c.tmpfs_at.empty()) {
    if (std::string e = mount_tmpfs(c.tmpfs_at, c.tmpfs_bytes); !e.empty()) {
      std::printf("setup %s\n", e.c_str());
      return 4;
    }
  }
  if (c.fill_with_index) {
    if (std::string e = fill_after_index(c.data_dir, *c.fill_with_index); !e.empty()) {
      std::printf("setup %s\n", e.c_str());
      return 4;
    }
  }
  bm::Result<bm::json::Value> payload = bm::json::parse(c.args);
  if (!payload.ok()) {
    std::printf("setup bad arguments: %s\n", payload.error().c_str());
    return 4;
  }
  bm::Deployment deployment;
  deployment.service_origin = c.origin;
  bm::AppState state;
  state.token.set(kToken);
  ChildShell shell(c.data_dir);
  bm::Dispatcher dispatcher({state, shell, deployment});
  // Armed only after the setup, so that the kill cannot fall in the index write of
  // fill_after_index.
  write_points_arm(c.kill_at, c.kill_at_record);
  bm::Result<bm::json::Value> answer = dispatch(dispatcher, c.name, std::move(payload).value());
  print(answer);
  if (c.fill_with_index) {
    bm::Result<std::string> now = bm::read_file(fs::path(c.data_dir) / "installed.json");
    size_t temps = 0;
    // Counts names containing ".tmp-", each comparison adding 0 or 1.
    for (const auto& e : fs::directory_iterator(c.data_dir))
      temps += e.path().filename().string().find(".tmp-") != std::string::npos;
    std::printf("index %s, %zu temporary files\n",
                now.ok() && *now == *c.fill_with_index ? "unchanged" : "changed", temps);
  }
  if (!c.then_discard.empty()) {
    bm::json::Value args = bm::json::Value::object();
    args.add("installDir", c.then_discard);
    print(dispatch(dispatcher, "discard_partial", std::move(args)));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as "left".
    std::printf("%s\n", fs::exists(fs::symlink_status(c.then_discard, ec)) ? "left" : "gone");
  }
  // A child killed at its point never gets here and prints no totals.
  std::printf("writes %llu records %llu\n", static_cast<unsigned long long>(write_points_all()),
              static_cast<unsigned long long>(write_points_records()));
  // Only the main command decides the status; the index check and discard_partial show in the
  // output alone.
  return answer.ok() ? 0 : 3;
}

}  // namespace soak
