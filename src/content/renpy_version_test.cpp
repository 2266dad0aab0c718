#include "content/renpy_version.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bm::content {
namespace {

namespace fs = std::filesystem;

fs::path renpy_cases() {
  return fs::path(std::getenv("BM_SOURCE_DIR")) / "src/content/testdata/renpy";
}

std::optional<std::string> version_of(const Result<std::string>& r) {
  return r.ok() ? std::optional<std::string>(*r) : std::nullopt;
}

TEST(RenpyVersion, FindsTheOptionsScriptOfScriptsArchives) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      // Skips bytes keys, tuple values, "/tl/" and "screens"; takes the first
      // qualifying key byte-wise (capital letters included) over later ones.
      {"ok", "1.2.3"},
      {"backslash_tl", "7.0.1"},    // "/tl/" is matched with forward slashes only
      {"long_header", "3.1.4"},     // header line longer than 64 bytes
      {"bad_first", std::nullopt},  // first candidate's offset is no integer
      {"no_version", std::nullopt},
      {"deeper", std::nullopt},  // game folder not directly inside: not searched
      {"missing", std::nullopt},
  };
  for (const auto& [folder, expected] : cases) {
    EXPECT_EQ(version_of(config_version(renpy_cases() / folder)), expected) << folder;
  }
}

std::string zlib(const std::string& text) {
  std::string out(compressBound(text.size()), '\0');
  uLongf size = out.size();
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           text.size());
  out.resize(size);
  return out;
}

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

struct Slot {
  uint32_t number, start, length;
};

// "RENPY RPC2", the given table entries, then `data`.
std::string script(const std::vector<Slot>& table, const std::string& data) {
  std::string s = "RENPY RPC2";
  for (const Slot& e : table) s += le32(e.number) + le32(e.start) + le32(e.length);
  return s + data;
}

TEST(RenpyVersion, ReadsSlotOneOfTheCompiledScript) {
  const std::string one = zlib("x = \"1.0\"");
  const std::string two = zlib("x = \"2.0\"");
  const uint32_t at = 10 + 3 * 12;  // data after a three-entry table
  const uint32_t n1 = one.size(), n2 = two.size();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {script({{1, at, n1}, {0, 0, 0}, {0, 0, 0}}, one), "1.0"},
      {script({{2, at, n1}, {1, at + n1, n2}, {0, 0, 0}}, one + two), "2.0"},
      {script({{1, at, n1}, {1, at + n1, n2}, {0, 0, 0}}, one + two), "2.0"},  // later wins
      {script({{0, 0, 0}, {1, at, n1}, {0, 0, 0}}, one), std::nullopt},        // after the end
      {script({{1, at, n1 + 1}, {0, 0, 0}, {0, 0, 0}}, one), std::nullopt},    // beyond
      {script({{1, at, n1 - 1}, {0, 0, 0}, {0, 0, 0}}, one), std::nullopt},    // cut stream
      {script({{1, at, n1}, {0, 0, 0}, {0, 0, 0}}, "garbage"), std::nullopt},
      {"RENPY RPC2" + std::string(11, '\0'), std::nullopt},  // shorter than 22 bytes
      {"RENPY RPC1" + script({{1, at, n1}, {0, 0, 0}, {0, 0, 0}}, one).substr(10), std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(version_of(compiled_script_version(bytes)), expected)
        << testing::PrintToString(bytes);
  }
  // A table without a 0 entry ends where no whole entry fits any more: a slot-1
  // entry cut short by the end of the member is never read.
  std::string cut = script({{2, 0, 0}}, le32(1) + le32(0));
  EXPECT_FALSE(compiled_script_version(cut).ok());
}

TEST(RenpyVersion, TakesTheFirstQuotedDottedNumber) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(define config.version = "1.2.3")", "1.2.3"},
      {R"("Demo" "0.9")", "0.9"},
      {R"("123" "4.5")", "4.5"},      // no dot: passed over
      {R"(".1" "1." "2.0")", "2.0"},  // must begin and end with a digit
      {R"("1..2")", "1..2"},
      {R"("12"3.4")", "3.4"},  // a refused run's closing quote opens the next
      {R"("1.2a" "1 .2" "-1.2" "3.0")", "3.0"},
      {R"("1.2)", std::nullopt},  // runs into the end of the data
      {R"(1.2")", std::nullopt},
      {"\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(version_of(find_quoted_version(text)), expected) << text;
  }
}

}  // namespace
}  // namespace bm::content
