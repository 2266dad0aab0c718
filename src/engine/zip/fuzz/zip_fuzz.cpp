// Fuzz target of the ZIP reader: indexing, decoding every member, and extracting into a folder
// inside a jail folder that must hold nothing else afterwards.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/zip/zip_archive.h"
#include "engine/zip/zip_extract.h"
#include "library/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Inputs that decode to more than this are not worth the time (the bound itself is tested).
constexpr uint64_t kMaxOutput = 16 << 20;

const std::string& jail() {
  static const bm::library::TestFolder scratch("zip_fuzz");
  static const std::string path = scratch.root().string();
  if (path.empty()) std::abort();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("zip_fuzz", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  auto archive = bm::zip::Archive::open_fd(fd);
  if (!archive.ok()) return 0;
  uint64_t declared = 0;
  for (size_t i = 0; i < archive->members().size(); ++i) {
    declared += archive->members()[i].size;
    uint64_t seen = 0;
    (void)archive->read_member(i, [&](const uint8_t*, size_t n) -> bm::Status {
      seen += n;
      if (seen > kMaxOutput) return bm::Err("enough");
      return bm::Ok();
    });
  }
  if (declared > kMaxOutput) return 0;

  // Deep enough that climbing out by a few steps still lands inside the jail.
  fs::path out = fs::path(jail()) / "1/2/3/out";
  fs::create_directories(out);
  (void)bm::zip::extract_all(*archive, out.string(), {.threads = 2});
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(jail()); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == out) {
      it.disable_recursion_pending();
    } else if (out.string().rfind(it->path().string() + "/", 0) != 0) {
      std::fprintf(stderr, "extraction escaped to %s\n", it->path().c_str());
      std::abort();
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(out, ec))
    if (e.is_directory(ec) && !e.is_symlink(ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(out, ec);
  return 0;
}
