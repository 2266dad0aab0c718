#include "engine/zip/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/zip/member_decoder.h"
#include "platform/fs.h"
#include "platform/program_file.h"
#include "platform/unique_fd.h"

namespace bm::zip {

namespace {

constexpr size_t kMaxLinkTarget = 4095;
constexpr size_t kNoMember = std::numeric_limits<size_t>::max();

using Parts = std::vector<std::string>;

std::string join(const Parts& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// The folder extracted into, open, and its path for failure texts.
struct Root {
  int fd;
  std::string folder;
  std::string below(const std::string& rel) const {
    return rel.empty() || rel == "." ? folder : folder + "/" + rel;
  }
};

// "Cannot {action} {folder}/{rel}: {the system's message for errno}".
std::string sys_error(std::string_view action, const Root& root, const std::string& rel) {
  return fs_error(action, root.below(rel), errno);
}

// The member's name as path components below the folder; ".." may only climb back down names
// already given, so the path stays inside.
Result<Parts> member_parts(const Member& m) {
  if (m.name.find('\0') != std::string::npos) return Err(describe(m) + " has a NUL in its name");
  if (!m.name.empty() && m.name[0] == '/')
    return Err(describe(m) + " has an absolute path, which leaves the target folder");
  Parts parts;
  size_t start = 0;
  while (start <= m.name.size()) {
    size_t end = std::min(m.name.find('/', start), m.name.size());
    std::string_view part = std::string_view(m.name).substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return Err(describe(m) + " leaves the target folder");
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  if (parts.empty() && m.kind != MemberKind::kDirectory)
    return Err(describe(m) + " has an empty name");
  return parts;
}

// A link target must stay inside the folder from where the link lies. ".." is allowed only before
// the first name: after one it would climb out of wherever that name leads, which may be a link.
Status check_link_target(const Member& m, const Parts& link, const std::string& target) {
  auto refuse = [&](const char* why) {
    return Err(describe(m) + " is a link to \"" + target + "\", which " + why);
  };
  if (target.empty()) return refuse("is empty");
  if (target.find('\0') != std::string::npos) return refuse("holds a NUL");
  if (target[0] == '/') return refuse("leaves the target folder");
  size_t depth = link.size() - 1;
  bool named = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = std::min(target.find('/', start), target.size());
    std::string_view part = std::string_view(target).substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      named = true;
    } else if (named) {
      return refuse("climbs back out of a folder name and may leave the target folder");
    } else if (depth-- == 0) {
      return refuse("leaves the target folder");
    }
  }
  return Ok();
}

// What extracting the members in archive order leaves at each path.
struct Node {
  MemberKind kind;
  size_t member;  // the member that decides the node; kNoMember for a folder no member names
};

struct Plan {
  std::vector<std::pair<Parts, size_t>> folders;  // parents before children; node lookup by path
  std::vector<std::pair<Parts, size_t>> leaves;   // files and links, one per path
  std::unordered_map<size_t, std::string> link_targets;
};

Result<std::string> read_link_target(const Archive& archive, size_t index) {
  std::string target;
  BM_TRY(archive.read_member(index, [&](const uint8_t* data, size_t size) -> Status {
    if (size > kMaxLinkTarget - target.size())
      return Err(describe(archive.members()[index]) + " is a link with an overlong target");
    target.append(reinterpret_cast<const char*>(data), size);
    return Ok();
  }));
  return target;
}

Result<Plan> make_plan(const Archive& archive) {
  const auto& members = archive.members();
  std::unordered_map<std::string, Node> nodes;
  std::vector<std::pair<Parts, std::string>> folder_paths;
  std::vector<std::pair<Parts, std::string>> leaf_paths;
  Plan plan;
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    BM_ASSIGN_OR_RETURN(Parts parts, member_parts(m));
    if (parts.empty()) continue;  // a folder entry for the target folder itself
    for (size_t n = 1; n < parts.size(); ++n) {
      std::string prefix = join(parts, n);
      auto [it, added] = nodes.try_emplace(prefix, Node{MemberKind::kDirectory, kNoMember});
      if (added) folder_paths.emplace_back(Parts(parts.begin(), parts.begin() + n), prefix);
      if (it->second.kind == MemberKind::kSymlink)
        return Err(describe(m) + " would be written through the link " + prefix);
      if (it->second.kind == MemberKind::kFile)
        return Err(describe(m) + " needs a folder " + prefix + " where the archive puts a file");
    }
    std::string path = join(parts, parts.size());
    auto [it, added] = nodes.try_emplace(path, Node{m.kind, i});
    if (m.kind == MemberKind::kDirectory) {
      if (added) folder_paths.emplace_back(parts, path);
      if (!added && it->second.kind != MemberKind::kDirectory)
        return Err(describe(m) + " is a folder where the archive puts a file");
      it->second.member = i;
      continue;
    }
    if (!added && it->second.kind == MemberKind::kDirectory)
      return Err(describe(m) + " would replace the folder " + path);
    it->second = Node{m.kind, i};
    if (added) leaf_paths.emplace_back(parts, path);
    // Unsupported members fail here, before anything is written.
    if (m.kind == MemberKind::kSymlink) {
      BM_ASSIGN_OR_RETURN(std::string target, read_link_target(archive, i));
      BM_TRY(check_link_target(m, parts, target));
      plan.link_targets[i] = std::move(target);
    } else {
      BM_TRY(check_decodable(m));
    }
  }
  for (auto& [parts, path] : folder_paths) plan.folders.emplace_back(parts, nodes[path].member);
  for (auto& [parts, path] : leaf_paths) plan.leaves.emplace_back(parts, nodes[path].member);
  return plan;
}

// Opens the folder at `parts[0..n)` below `root`, refusing to pass through a link.
Result<UniqueFd> open_folder(const Root& root, const Parts& parts, size_t n) {
  UniqueFd dir(fcntl(root.fd, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return Err(sys_error("open folder", root, "."));
  for (size_t i = 0; i < n; ++i) {
    UniqueFd next(
        openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR)
        return Err(root.below(join(parts, i + 1)) +
                   " is not a folder (a link or a file stands there)");
      return Err(sys_error("open folder", root, join(parts, i + 1)));
    }
    dir = std::move(next);
  }
  return dir;
}

// Creates the folder, putting it in place of a file or link of the same name.
Status make_folder(const Root& root, const Parts& parts) {
  BM_ASSIGN_OR_RETURN(UniqueFd parent, open_folder(root, parts, parts.size() - 1));
  const char* name = parts.back().c_str();
  if (mkdirat(parent.get(), name, 0777) == 0) return Ok();
  if (errno != EEXIST) return Err(sys_error("create folder", root, join(parts, parts.size())));
  struct stat st;
  if (fstatat(parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    // A folder an earlier extraction made read-only must take new members again; its
    // recorded bits go back on at the end.
    constexpr mode_t kOwnerWrite = S_IWUSR | S_IXUSR;
    if ((st.st_mode & kOwnerWrite) != kOwnerWrite &&
        fchmodat(parent.get(), name, (st.st_mode & 07777) | kOwnerWrite, 0) != 0)
      return Err(sys_error("open folder", root, join(parts, parts.size())));
    return Ok();
  }
  if (unlinkat(parent.get(), name, 0) != 0 || mkdirat(parent.get(), name, 0777) != 0)
    return Err(sys_error("create folder", root, join(parts, parts.size())));
  return Ok();
}

// Removes whatever non-folder entry has the name, so the member is written as a new file.
Status clear_name(const Root& root, int parent, const Parts& parts) {
  if (unlinkat(parent, parts.back().c_str(), 0) == 0 || errno == ENOENT) return Ok();
  if (errno == EISDIR || errno == EPERM)
    return Err("Cannot replace the folder " + root.below(join(parts, parts.size())) +
               " with a file");
  return Err(sys_error("replace", root, join(parts, parts.size())));
}

// The decoder memory of the members being decoded, shared by the extraction's threads.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}

  // Waits until `amount` fits beside what is taken, or nothing is taken; answers what it took.
  uint64_t take(uint64_t amount) {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return taken_ == 0 || amount <= limit_ - std::min(taken_, limit_); });
    taken_ += amount;
    return amount;
  }
  void give_back(uint64_t amount) {
    {
      std::lock_guard lock(mu_);
      taken_ -= amount;
    }
    freed_.notify_all();
  }

 private:
  const uint64_t limit_;
  std::mutex mu_;
  std::condition_variable freed_;
  uint64_t taken_ = 0;
};

Status write_file(const Archive& archive, const Root& root, const Parts& parts, size_t index,
                  const ExtractOptions& options) {
  const Member& m = archive.members()[index];
  std::string path = join(parts, parts.size());
  BM_ASSIGN_OR_RETURN(UniqueFd parent, open_folder(root, parts, parts.size() - 1));
  BM_TRY(clear_name(root, parent.get(), parts));
  UniqueFd out(openat(parent.get(), parts.back().c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) return Err(sys_error("create", root, path));
  ProgramHead head;
  BM_TRY(archive.read_member(index, [&](const uint8_t* data, size_t size) -> Status {
    const char* bytes = reinterpret_cast<const char*>(data);
    if (options.programs_executable) head.next(out.get(), std::string_view(bytes, size));
    Status written = write_all(out.get(), bytes, size);
    if (!written.ok()) return Err(fs_error("write", root.below(path), written.error()));
    return Ok();
  }));
  if (options.programs_executable) head.complete(out.get());
  // A file's own bits never stand in the way of writing other members, so they go on at once.
  const mode_t mode = m.unix_mode ? *m.unix_mode & 0777 : 0;
  if (m.unix_mode && fchmod(out.get(), head.is_program() ? with_exec_bits(mode) : mode) != 0)
    return Err(sys_error("set the permissions of", root, path));
  if (::close(out.release()) != 0) return Err(sys_error("write", root, path));
  return Ok();
}

Status make_link(const Root& root, const Parts& parts, const std::string& target) {
  BM_ASSIGN_OR_RETURN(UniqueFd parent, open_folder(root, parts, parts.size() - 1));
  BM_TRY(clear_name(root, parent.get(), parts));
  if (symlinkat(target.c_str(), parent.get(), parts.back().c_str()) != 0)
    return Err(sys_error("create the link", root, join(parts, parts.size())));
  return Ok();
}

// Runs `work` for every item, on up to `threads` threads; answers the failure of the earliest
// item (in item order) among those that failed. After a failure no new item is started.
template <typename Work>
Status run_all(size_t items, unsigned threads, const std::vector<size_t>& order, Work work) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mu;
  size_t first_failed = kNoMember;
  std::string message;
  auto worker = [&] {
    for (size_t k; !failed.load() && (k = next.fetch_add(1)) < items;) {
      size_t item = order[k];
      Status status = work(item);
      if (status.ok()) continue;
      std::lock_guard lock(mu);
      failed = true;
      if (item < first_failed) {
        first_failed = item;
        message = status.error();
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
  return failed ? Status(Err(message)) : Ok();
}

unsigned thread_count(const ExtractOptions& options, size_t items) {
  unsigned n =
      options.threads ? options.threads : std::min(8u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<size_t>(items, 1, std::max(n, 1u)));
}

Status apply_folder_modes(const Archive& archive, const Root& root, const Plan& plan) {
  // Children before parents, so a folder made read-only no longer needs to be entered.
  for (auto it = plan.folders.rbegin(); it != plan.folders.rend(); ++it) {
    if (it->second == kNoMember) continue;
    const auto& mode = archive.members()[it->second].unix_mode;
    if (!mode) continue;
    BM_ASSIGN_OR_RETURN(UniqueFd dir, open_folder(root, it->first, it->first.size()));
    if (fchmod(dir.get(), *mode & 0777) != 0)
      return Err(sys_error("set the permissions of", root, join(it->first, it->first.size())));
  }
  return Ok();
}

}  // namespace

Status extract_all(const Archive& archive, const std::string& folder,
                   const ExtractOptions& options) {
  BM_ASSIGN_OR_RETURN(Plan plan, make_plan(archive));
  UniqueFd root_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Root root{root_fd.get(), folder};
  if (root.fd < 0) return Err(sys_error("open folder", root, "."));
  for (const auto& [parts, member] : plan.folders) BM_TRY(make_folder(root, parts));

  // Largest members first, so one big member does not finish alone at the end.
  std::vector<size_t> order(plan.leaves.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const auto& members = archive.members();
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return members[plan.leaves[a].second].size > members[plan.leaves[b].second].size;
  });
  MemoryBudget budget(options.decoder_memory);
  BM_TRY(run_all(plan.leaves.size(), thread_count(options, plan.leaves.size()), order,
                 [&](size_t item) {
                   const auto& [parts, index] = plan.leaves[item];
                   const Member& m = members[index];
                   if (m.kind == MemberKind::kSymlink)
                     return make_link(root, parts, plan.link_targets.at(index));
                   uint64_t taken = budget.take(decoder_memory(m.method, m.size));
                   Status written = write_file(archive, root, parts, index, options);
                   budget.give_back(taken);
                   return written;
                 }));
  return apply_folder_modes(archive, root, plan);
}

}  // namespace bm::zip
