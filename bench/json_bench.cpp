// Parses one JSON file and reads it as a release manifest or a library
// answer; prints the seconds of the parse, of the record read, and what the
// read answered. Peak memory is measured around it by bench/json_bench.sh.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/manifest.h"
#include "platform/json.h"
#include "service/catalog.h"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <typename Read>
int run(const std::string& text, Read read) {
  auto t0 = std::chrono::steady_clock::now();
  auto doc = bm::json::parse(text);
  double parse_s = since(t0);
  if (!doc.ok()) {
    std::printf("%.4f 0 parse error: %s\n", parse_s, doc.error().c_str());
    return 0;
  }
  t0 = std::chrono::steady_clock::now();
  auto record = read(*doc);
  double read_s = since(t0);
  std::printf("%.4f %.4f %s\n", parse_s, read_s,
              record.ok() ? "ok" : ("read error: " + record.error()).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: json_bench manifest|library <file>\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = std::move(buf).str();
  const std::string kind = argv[1];
  if (kind == "manifest") return run(text, bm::engine::read_manifest);
  if (kind == "library") return run(text, bm::service::read_library);
  std::fprintf(stderr, "unknown kind %s\n", argv[1]);
  return 2;
}
