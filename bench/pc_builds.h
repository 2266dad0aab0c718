// Installed PC builds as a member has them: the layout of a Ren'Py PC build
// (the Windows program, the Linux launcher beside it and the real program
// under lib/), thousands of small engine, library and game files, no execute
// bits (copied from a Windows drive), and a marker listing every file with
// its digest, as a finished install leaves it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devserver/releases.h"
#include "library/file_entry.h"
#include "library/folder_files.h"
#include "platform/sha256.h"

namespace bench {

struct PcBuild {
  std::string slug;
  std::filesystem::path folder;
  std::vector<bm::library::FileEntry> files;
};

// The bytes of the n-th filler file: 128 B to 2 KiB, one in a hundred a shared library.
inline std::string filler_content(int n) {
  std::string s = n % 100 == 0 ? std::string(
                                     "\x7f"
                                     "ELF\x02\x01\x01",
                                     7)
                               : std::string();
  s.resize(128 + (n * 37) % 1920, static_cast<char>('a' + n % 26));
  return s;
}

inline std::string filler_path(int n) {
  if (n % 100 == 0) return "lib/py3-linux-x86_64/lib" + std::to_string(n) + ".so";
  if (n % 5 < 2)
    return "lib/python3.9/pkg" + std::to_string(n % 40) + "/m" + std::to_string(n) + ".py";
  if (n % 5 == 2) return "renpy/display/m" + std::to_string(n) + ".rpyc";
  return "game/images/i" + std::to_string(n % 30) + "/p" + std::to_string(n) + ".webp";
}

inline bool put_file(const std::filesystem::path& folder, PcBuild& build, const std::string& rel,
                     const std::string& content) {
  const std::filesystem::path p = folder / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  if (!out.flush()) return std::fprintf(stderr, "cannot write %s\n", p.c_str()), false;
  build.files.push_back({rel, content.size(), bm::sha256_hex(content), std::nullopt});
  return true;
}

// Writes one build of `files` files per slug under `root`/<slug>, marked "pc".
inline std::vector<PcBuild> write_pc_builds(const std::filesystem::path& root,
                                            const std::vector<std::string>& slugs, int files) {
  std::vector<PcBuild> out;
  for (const std::string& slug : slugs) {
    PcBuild b{slug, root / slug, {}};
    for (const devserver::ReleaseFile& f :
         devserver::demo_launch_files(slug, "pc", devserver::demo_exe_name(slug))) {
      if (!put_file(b.folder, b, f.path, f.content)) return {};
    }
    for (int n = static_cast<int>(b.files.size()); n < files; ++n) {
      if (!put_file(b.folder, b, filler_path(n), filler_content(n))) return {};
    }
    out.push_back(std::move(b));
  }
  return out;
}

// Rewrites every build's marker as a build of `platform`, with the same files.
inline bool mark_builds(const std::vector<PcBuild>& builds, const std::string& platform) {
  for (const PcBuild& b : builds) {
    auto s = bm::library::write_marker_p(b.folder, b.slug, "1.0", platform, b.files);
    if (!s.ok()) return std::fprintf(stderr, "marker: %s\n", s.error().c_str()), false;
  }
  return true;
}

}  // namespace bench
