// Extracts a ZIP archive into a folder with the project's reader, as an archive install does.
#include <cstdio>

#include "engine/zip/zip_archive.h"
#include "engine/zip/zip_extract.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unzip_bench <archive> <folder>\n");
    return 2;
  }
  auto archive = bm::zip::Archive::open(argv[1]);
  if (!archive.ok()) {
    std::fprintf(stderr, "%s\n", archive.error().c_str());
    return 1;
  }
  bm::Status done = bm::zip::extract_all(*archive, argv[2]);
  if (!done.ok()) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
