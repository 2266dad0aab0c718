// Extraction of a whole ZIP archive into a folder, contained in that folder: no member lands
// outside it, none is written through a link, and no recorded link points out of it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/zip/zip_archive.h"
#include "platform/result.h"

namespace bm::zip {

struct ExtractOptions {
  // How many members are decoded at once; 0 picks one per processor (at most 8). Any number
  // gives the folder that extracting the members one by one in archive order gives.
  unsigned threads = 0;
  // What the decoders of the members being decoded at once may take together; a member that
  // would go beyond it waits until enough of it is free (one needing more than all of it runs
  // alone), so no archive can make the extraction ask for more. The default holds two of the
  // largest windows a member may have (1 GiB each) with the buffers of every thread.
  uint64_t decoder_memory = (uint64_t{2} << 30) + (uint64_t{32} << 20);
  // Whether a file that starts as a program ("\x7f" "ELF" or "#!") gets the execute bits its
  // read bits allow, on top of any recorded bits, before the rest of it is written.
  bool programs_executable = false;
};

// Extracts every member of `archive` into the existing `folder`: folders are created, files are
// written as new files (0666 before the umask) over whatever had their names, recorded links are
// created as links, and recorded Unix permission bits (masked to 0777) are applied at the end.
// Every path and link is checked, and every method supported, before anything is written.
Status extract_all(const Archive& archive, const std::string& folder,
                   const ExtractOptions& options = {});

}  // namespace bm::zip
