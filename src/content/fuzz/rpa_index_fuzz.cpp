// libFuzzer target: whole RPA archives through the member read (from a memory
// file), the in-memory options lookup and the compiled-script reader; and the
// bytes after the header line as a raw index pickle, so that mutations reach
// the entry rules without passing the zlib checksum.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/pickle.h"
#include "content/renpy_version.h"
#include "content/rpa_archive.h"

namespace {

using namespace bm::content;

int memory_file() {
  static const int fd = memfd_create("rpa", MFD_CLOEXEC);
  return fd;
}

void read_every_member(std::string_view archive) {
  const int fd = memory_file();
  if (fd < 0 || ftruncate(fd, 0) != 0) return;
  if (pwrite(fd, archive.data(), archive.size(), 0) != static_cast<ssize_t>(archive.size())) {
    return;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const size_t line_end = archive.find('\n');
  if (line_end == std::string_view::npos) return;
  auto header = parse_rpa_header(archive.substr(0, line_end));
  if (!header.ok() || header->index_offset > archive.size()) return;
  auto dict = decode_rpa_index(archive.substr(header->index_offset));
  if (!dict.ok()) return;
  for (const auto& [name, entry] : build_rpa_index(**dict, header->key)) {
    (void)read_member(path, name);
  }
  (void)read_member(path, "missing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  read_every_member(archive);
  (void)options_script(archive);
  (void)compiled_script_version(archive);
  const size_t line_end = archive.find('\n');
  if (line_end != std::string_view::npos) {
    auto raw = pickle::decode(archive.substr(line_end + 1));
    if (raw.ok() && (*raw)->is(pickle::Kind::kDict)) (void)build_rpa_index(**raw, 0);
  }
  return 0;
}
