/*
 * Checks the asset lookup against small tables whose files are compressed on the spot with the
 * Brotli encoder. Table owns the streams and the entries that view them, and the tests pass it to
 * lookup_asset or break single streams first. The decoder and the content type choice are also
 * tested directly.
 */
#include "app/asset_lookup.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace bm {
namespace {

std::string pack(const std::string& data) {
  // size goes in as the capacity of the buffer and comes back as the length written, to which out
  // is then cut.
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

struct Table {
  std::vector<std::string> streams;
  std::vector<EmbeddedAsset> assets;
  explicit Table(std::vector<std::pair<const char*, std::string>> files) {
    // The entries view the strings in streams, so all streams are in place before the first entry
    // is made; a later reallocation would leave the views dangling.
    streams.reserve(files.size());
    for (auto& [path, data] : files) streams.push_back(pack(data));
    for (size_t i = 0; i < files.size(); ++i) assets.push_back({files[i].first, streams[i]});
  }
};

TEST(AssetLookup, CandidatesAndFallback) {
  Table t({{"/index.html", "<!doctype html>doc"},
           {"/assets/index-0BJYPhZf.css", "body{}"},
           {"/assets/app.js", "export{}"},
           {"/logo-Ab12.png", kPng},
           {"/docs/index.html", "docs"},
           {"/é.txt", "accent"}});
  // "/assets/" loses its slash, finds none of "/assets", "/assets.html" and "/assets/index.html",
  // and so gets the index page. Bodies are C strings, which suits kPng because it holds no null
  // byte.
  struct Case {
    const char* target;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", "<!doctype html>doc", "text/html"},
      {"", "<!doctype html>doc", "text/html"},
      {"/index", "<!doctype html>doc", "text/html"},
      {"/assets/", "<!doctype html>doc", "text/html"},
      {"/no-such-file.js", "<!doctype html>doc", "text/html"},
      {"/Index.html", "<!doctype html>doc", "text/html"},
      {"/index.html?x=1#top", "<!doctype html>doc", "text/html"},
      {"/assets/app.js?y#z", "export{}", "text/javascript"},
      {"/assets/app.js#z?y", "export{}", "text/javascript"},
      {"/assets%2Findex-0BJYPhZf.css", "body{}", "text/css"},
      {"/assets/index-0BJYPhZf.css/", "body{}", "text/css"},
      {"/%C3%A9.txt", "accent", "text/plain"},
      {"/%C3.txt", "<!doctype html>doc", "text/html"},  // not UTF-8: no such key
      {"/docs", "docs", "text/html"},
      {"/logo-Ab12.png", kPng.c_str(), "image/png"},
  };
  for (const Case& c : cases) {
    AssetAnswer a = lookup_asset(c.target, t.assets);
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(a.body, std::string(c.body)) << c.target;
    EXPECT_EQ(a.content_type, c.type) << c.target;
  }
}

TEST(AssetLookup, DamagedStreamCountsAsAbsent) {
  Table t({{"/index.html", "doc"}, {"/a.js", "good"}, {"/b.js", "bad"}, {"/b.js.html", "next"}});
  // Half a stream ends early, so "/b.js" is passed over and its next candidate, "/b.js.html",
  // answers.
  t.assets[2].brotli = t.assets[2].brotli.substr(0, t.assets[2].brotli.size() / 2);
  EXPECT_EQ(lookup_asset("/b.js", t.assets).body, "next");

  std::string garbage = "\xff\xff\xff\xff not brotli";
  std::string trailing = t.streams[1] + "x";  // a whole stream followed by extra bytes
  EmbeddedAsset broken[] = {{"/index.html", garbage}, {"/a.js", trailing}};
  // Both entries fail to decode, the second only for its extra byte, so even the index fallback is
  // gone and the status is 500.
  for (const char* target : {"/", "/a.js"}) {
    AssetAnswer a = lookup_asset(target, broken);
    EXPECT_EQ(a.status, 500) << target;
    EXPECT_EQ(a.content_type, "text/plain");
    EXPECT_FALSE(a.body.empty());
  }
}

TEST(AssetLookup, DecodesStreamsLargerThanOneStep) {
  std::string big;
  // Each number adds at least two characters, so the text exceeds 100,000 bytes and fills the
  // 4096-byte output buffer many times.
  for (int i = 0; i < 50000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  EXPECT_EQ(brotli_decode(pack(big)), big);
  // An empty file decodes to an empty string, which differs from the none of a damaged stream.
  EXPECT_EQ(brotli_decode(pack("")), "");
}

TEST(AssetLookup, ContentTypeBySignatureBeforeExtension) {
  EXPECT_EQ(content_type_for("/x.js", kPng), "image/png");
  // Plain text matches no signature, so here the extension decides.
  EXPECT_EQ(content_type_for("/x.png", "text"), "image/png");
  EXPECT_EQ(content_type_for("/x.webp", "RIFF1234WEBPVP8 "), "image/webp");
  EXPECT_EQ(content_type_for("/x", ""), "application/octet-stream");
}

}  // namespace
}  // namespace bm
