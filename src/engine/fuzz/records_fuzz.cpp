// Fuzzes the strict JSON reader and the records of local files and release
// descriptions read from it: the release manifest, the state file's entry
// list, the marker and the install index, both from memory and from files.
// A document that reads must write back to text that reads the same, and
// a file reader answers absent or empty for what its record reader refuses.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/manifest.h"
#include "library/file_entry.h"
#include "library/folder_files.h"
#include "library/install_index.h"
#include "library/test_folder.h"
#include "platform/json.h"

namespace {

namespace fs = std::filesystem;
using namespace bm;

void check(bool ok) {
  if (!ok) std::abort();
}

const fs::path& folder() {
  static const library::TestFolder scratch("records_fuzz");
  static const fs::path path = [] {
    const fs::path& dir = scratch.root();
    if (dir.empty()) std::abort();
    fs::create_symlink("installed.json", dir / library::kMarkerFile);
    fs::create_symlink("installed.json", dir / library::kStateFile);
    return dir;
  }();
  return path;
}

void put_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

json::Value reparse(const json::Value& v) {
  Result<json::Value> again = json::parse(v.dump());
  check(again.ok());
  return std::move(again).value();
}

std::vector<library::InstallRecord> index_of(const json::Value& doc) {
  auto list = json::read_list<library::InstallRecord>(doc, library::read_install_record);
  return list.ok() ? std::move(list).value() : std::vector<library::InstallRecord>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<json::Value> doc = json::parse(text);
  std::optional<library::GameMarker> marker;
  std::vector<library::FileEntry> state;
  std::vector<library::InstallRecord> index;
  if (doc.ok()) {
    // Kinds may change ("-0" reads as a signed integer, "0" as an unsigned one); text may not.
    check(reparse(*doc).dump() == doc->dump());
    (void)doc->describe();

    (void)engine::read_manifest(*doc);
    if (auto files = library::read_file_entries(*doc); files.ok()) {
      check(library::read_file_entry_list(library::write_file_entry_list(*files)).value() ==
            *files);
      state = std::move(files).value();
    }
    if (auto m = library::read_game_marker(*doc); m.ok()) {
      check(library::read_game_marker(reparse(library::game_marker_to_json(*m))).value() == *m);
      marker = std::move(m).value();
    }
    index = index_of(*doc);
    check(index_of(reparse(library::install_records_to_json(index))) == index);
  }

  // The same bytes as each local file (one file; the others link to it): the
  // file readers agree with the records.
  const fs::path& dir = folder();
  put_file(library::index_path(dir), text);
  check(library::read_index(library::index_path(dir)) == index);
  check(library::read_marker(dir) == marker);
  std::vector<library::FileEntry> expected =
      !state.empty() ? state : (marker ? marker->files : std::vector<library::FileEntry>{});
  check(library::read_state(dir) == expected);
  return 0;
}
