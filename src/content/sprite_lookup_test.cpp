/*
 * Tests address parsing, the answers of answer_sprite and the folder search of read_asset on real
 * files in temporary folders. The archive comes from a Python script, so python3 must be runnable.
 * It is built once for the SpriteScheme suite and copied into a new folder for each test, which
 * lets a test damage its copy without harm to the others. library_games connects the lookup to the
 * library's real install index and game folder finder.
 */
#include "content/sprite_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "library/folder_walk.h"
#include "library/install_index.h"
#include "library/test_folder.h"

namespace bm::content {
namespace {

namespace fs = std::filesystem;
using library::TestFolder;

// An RPA-3.0 archive with a zlib-compressed pickle index, made by Python's
// own pickle module: `members` are pairs of name and file.
constexpr char kMakeRpa[] = R"(
import pickle, sys, zlib
key = 0x5EED1E55
with open(sys.argv[1], 'wb') as f:
    f.write(b' ' * 34)
    index = {}
    for name, path in zip(sys.argv[2::2], sys.argv[3::2]):
        data = open(path, 'rb').read()
        index[name] = [(f.tell() ^ key, len(data) ^ key, b'')]
        f.write(data)
    offset = f.tell()
    f.write(zlib.compress(pickle.dumps(index, 2)))
    f.seek(0)
    f.write(b'RPA-3.0 %016x %08x\n' % (offset, key))
)";

// The script takes the archive path first and then name and file in turn, which it pairs up again
// by stepping through its arguments in twos. Names and files stand in single quotes for the shell,
// so a member name must not contain one.
void write_rpa(const TestFolder& scratch, const fs::path& archive,
               const std::vector<std::pair<std::string, std::string>>& members) {
  std::string cmd =
      "python3 " + scratch.put("make_rpa.py", kMakeRpa).string() + " '" + archive.string() + "'";
  // Numbered files hold the members' bytes, because a member name such as "../secret.png" would
  // not do as a file name inside the scratch folder.
  int n = 0;
  for (const auto& [name, bytes] : members)
    cmd += " '" + name + "' '" + scratch.put("member" + std::to_string(n++), bytes).string() + "'";
  // A failed ASSERT leaves only this function, and the caller runs on; it also requires the return
  // type to be void.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

InstalledGames library_games() {
  return {
      [](const fs::path& data_dir, std::string_view slug) -> std::optional<fs::path> {
        // The index is read anew at each call, so a test that rewrites it affects the next lookup.
        // Slugs are compared exactly, which is why "Moth" finds no game.
        for (const library::InstallRecord& r : library::read_index(library::index_path(data_dir)))
          if (r.slug == slug) return fs::path(r.install_path);
        return std::nullopt;
      },
      library::find_game_dir};
}

TEST(SpriteUri, ParsesTheEncodedSegment) {
  // A "%" counts as an escape only with two hex digits after it: "%2B%25" becomes "+%", while
  // "%G1%+1%4" stays as it is. "%FF" decodes to a byte that is invalid in UTF-8 and becomes
  // U+FFFD. "?" and "#" have no special meaning and remain part of the path.
  struct Case {
    const char* address;
    const char* slug;  // null: absent
    const char* path;
  } cases[] = {
      {"sprite://localhost/game%2Fimages%2Fa.png", "game", "images/a.png"},
      {"sprite://localhost/game/images/a.png", "game", "images/a.png"},
      {"sprite://localhost/game%2fimages%2fa.png", "game", "images/a.png"},
      {"other://host.example/g%2Fx", "g", "x"},
      {"sprite://localhost/g%2Fa%20b%2B%25.png", "g", "a b+%.png"},
      {"sprite://localhost/g%2Fend%", "g", "end%"},
      {"sprite://localhost/g%2F%G1%+1%4", "g", "%G1%+1%4"},
      {"sprite://localhost/g%2F%\xc3\xa9", "g", "%\xc3\xa9"},
      {"sprite://localhost/g%FF%2Fx", "g\ufffd", "x"},
      {"sprite://localhost/g%2Fa.png?v=1#top", "g", "a.png?v=1#top"},
      {"sprite://localhost/g%2Fa%2F%2F..%2Fb", "g", "a//../b"},
      {"sprite://localhost/game", nullptr, nullptr},
      {"sprite://localhost/game%2F", nullptr, nullptr},
      {"sprite://localhost/%2Fa.png", nullptr, nullptr},
      {"sprite://localhost", nullptr, nullptr},
      {"sprite:/localhost/g%2Fa.png", nullptr, nullptr},
      {"sprite://localhost/g%2Fa.png%00.txt", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<SpriteAddress> parsed = parse_uri(c.address);
    if (!c.slug) {
      EXPECT_FALSE(parsed.has_value()) << c.address;
      continue;
    }
    // ASSERT rather than EXPECT, since the next lines dereference the optional.
    ASSERT_TRUE(parsed.has_value()) << c.address;
    EXPECT_EQ(parsed->slug, c.slug) << c.address;
    EXPECT_EQ(parsed->path, c.path) << c.address;
  }
}

// One installed game (two records: the first one counts), its loose files
// and "images.rpa", and one developer sprite root.
class SpriteScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path install = dir_ / "games/moth", other = dir_ / "games/moth-mac";
    ASSERT_TRUE(library::upsert_index_p(index(), "moth", install.string(), "1.0", "pc").ok());
    ASSERT_TRUE(library::upsert_index_p(index(), "moth", other.string(), "1.0", "mac").ok());
    // Installed in the same folder as "moth" and also given a developer root below, so a wrong
    // fall-through to the install would find dev-only.png.
    ASSERT_TRUE(library::upsert_index_p(index(), "devgame", install.string(), "1.0", "pc").ok());
    dir_.put("games/moth/game/images/sprites/wren/coat.png", "LOOSE COAT");
    dir_.put("games/moth/game/images/sprites/wren/UPPER.PNG", "UPPER");
    dir_.put("games/moth/game/dev-only.png", "INSTALLED, NOT DEV");
    // One level above the game folder, exactly where "../secret.png" would lead.
    dir_.put("games/moth/secret.png", "OUTSIDE THE GAME FOLDER");
    // Only the second record's folder has a loose calm.png, so "MEMBER CALM" in the answers shows
    // that the first record was used.
    dir_.put("games/moth-mac/game/images/sprites/wren/calm.png", "MAC CALM");
    // copy_file creates no folders, so this has to follow the puts that make the game folder.
    fs::copy_file(archive_->root() / "images.rpa", dir_ / "games/moth/game/images.rpa");

    dir_.put("data/sprite-roots.json", "{\"devgame\":\"" + (dir_ / "devroot").string() + "\"}");
    dir_.put("devroot/body.png", "DEV BODY");
    // Lies directly in the root, yet is also asked for as "images/sprites/face.png"; deep.png is
    // the opposite case, found under its full path.
    dir_.put("devroot/face.png", "DEV FACE");
    dir_.put("devroot/images/sprites/deep.png", "DEV DEEP");
    dir_.put("devroot/notes.txt", "DEV NOTES");
  }

  // Python starts slowly: the archive is made once for all tests.
  static void SetUpTestSuite() {
    archive_ = new TestFolder;
    write_rpa(*archive_, archive_->root() / "images.rpa",
              {{"images/sprites/wren/coat.png", "MEMBER COAT"},
               {"images/sprites/wren/calm.png", "MEMBER CALM"},
               {"live2d/hiyori/hiyori.model3.json", "{\"Version\":3}"},
               {"live2d/hiyori/hiyori.moc3", "MOC3 DATA"},
               {"images/sprites/wren/grin.webp", "WEBP"},
               {"../secret.png", "TRAVERSING MEMBER"},
               {"images/readme.txt", "TEXT"}});
  }
  static void TearDownTestSuite() {
    delete archive_;
    archive_ = nullptr;
  }

  // Uses the same "data" folder that get passes on, so the records written in SetUp are the ones
  // looked up.
  fs::path index() const { return library::index_path(dir_ / "data"); }

  // The caller does the encoding: `encoded` is put after the host unchanged.
  SpriteResponse get(const std::string& encoded) {
    return answer_sprite("sprite://localhost/" + encoded, dir_ / "data", library_games());
  }

  // Static because SetUpTestSuite runs without a test object, before the first SetUp copies from
  // it.
  static TestFolder* archive_;
  TestFolder dir_;
};

TestFolder* SpriteScheme::archive_ = nullptr;

TEST_F(SpriteScheme, AnswersTable) {
  // "moth%2F%2Fetc%2Fpasswd" splits into "moth" and the absolute path "/etc/passwd", which is
  // refused. "%5C" is a backslash: no loose file has such a name, so the answer comes from the
  // archive. "coat.png?v=2" is taken as a whole file name, and no such file exists.
  struct Case {
    const char* encoded;
    const char* body;  // null: 404
    const char* type;
  } cases[] = {
      // Loose files win over members; members fill in; case and backslashes find members.
      {"moth%2Fimages%2Fsprites%2Fwren%2Fcoat.png", "LOOSE COAT", "image/png"},
      {"moth/images/sprites/wren/coat.png", "LOOSE COAT", "image/png"},
      {"moth%2Fimages%2Fsprites%2Fwren%2Fcalm.png", "MEMBER CALM", "image/png"},
      {"moth%2FIMAGES%5Csprites%5CWren%5Ccalm.png", "MEMBER CALM", "image/png"},
      {"moth%2Flive2d%2Fhiyori%2Fhiyori.model3.json", "{\"Version\":3}", "application/json"},
      {"moth%2Flive2d%2Fhiyori%2Fhiyori.moc3", "MOC3 DATA", "application/octet-stream"},
      {"moth%2Fimages%2Fsprites%2Fwren%2Fgrin.webp", "WEBP", "image/webp"},
      {"moth%2Fimages%2Fsprites%2Fwren%2FUPPER.PNG", "UPPER", "application/octet-stream"},
      {"moth%2Fimages%2Freadme.txt", "TEXT", "application/octet-stream"},
      // Missing files, refused paths (the member of that name included), NUL, queries.
      {"moth%2Fimages%2Fsprites%2Fwren%2Fnone.png", nullptr, nullptr},
      {"moth%2F..%2Fsecret.png", nullptr, nullptr},
      {"moth%2Fimages%2F..%2F..%2Fsecret.png", nullptr, nullptr},
      {"moth%2F%2Fetc%2Fpasswd", nullptr, nullptr},
      {"moth%2F.%2Fimages%2Fsprites%2Fwren%2Fcoat.png", nullptr, nullptr},
      {"moth%2Fimages%2Fsprites%2Fwren%2Fcoat.png%00", nullptr, nullptr},
      {"moth%2Fimages%2Fsprites%2Fwren%2Fcoat.png?v=2", nullptr, nullptr},
      {"moth%2Fimages%2Fsprites", nullptr, nullptr},  // a folder
      {"nogame%2Fa.png", nullptr, nullptr},
      {"Moth%2Fimages%2Fsprites%2Fwren%2Fcoat.png", nullptr, nullptr},
      // A developer root serves only its own sprite files.
      {"devgame%2Fbody.png", "DEV BODY", "image/png"},
      {"devgame%2Fimages%2Fsprites%2Fdeep.png", "DEV DEEP", "image/png"},
      {"devgame%2Fimages%2Fsprites%2Fface.png", "DEV FACE", "image/png"},
      {"devgame%2Fnotes.txt", nullptr, nullptr},
      {"devgame%2Fdev-only.png", nullptr, nullptr},  // the installed game is not tried
      {"devgame%2F..%2Fdevroot%2Fbody.png", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SpriteResponse r = get(c.encoded);
    if (!c.body) {
      EXPECT_EQ(r.status, 404) << c.encoded;
      // The full list is compared, so a content type added to a 404 would fail here.
      EXPECT_EQ(
          r.headers,
          (std::vector<std::pair<std::string, std::string>>{{"access-control-allow-origin", "*"}}))
          << c.encoded;
      EXPECT_TRUE(r.body.empty()) << c.encoded;
      continue;
    }
    EXPECT_EQ(r.status, 200) << c.encoded;
    EXPECT_EQ(r.body, c.body) << c.encoded;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(r.headers, (Headers{{"content-type", c.type},
                                  {"cache-control", "no-store"},
                                  {"access-control-allow-origin", "*"}}))
        << c.encoded;
  }
}

TEST_F(SpriteScheme, NoDataDirectoryOrUnreadableIndexIs404) {
  EXPECT_EQ(answer_sprite("sprite://localhost/moth%2Fimages%2Fsprites%2Fwren%2Fcoat.png",
                          std::nullopt, library_games())
                .status,
            404);
  // The record has a slug but no install path, so no folder is found, although the loose file is
  // still on disk.
  dir_.put("data/installed.json", "[{\"slug\":\"moth\"}]");
  EXPECT_EQ(get("moth%2Fimages%2Fsprites%2Fwren%2Fcoat.png").status, 404);
}

TEST_F(SpriteScheme, DamagedArchiveLeavesLooseFilesServed) {
  // The header puts the index at offset ff, which is 255, but the file ends after 43 bytes: 34 of
  // header and 9 of "truncated".
  dir_.put("games/moth/game/images.rpa", "RPA-3.0 00000000000000ff 00000000\ntruncated");
  // calm.png exists only as a member and is lost with the archive; coat.png is loose and answered
  // before the archive is opened.
  EXPECT_EQ(get("moth%2Fimages%2Fsprites%2Fwren%2Fcalm.png").status, 404);
  EXPECT_EQ(get("moth%2Fimages%2Fsprites%2Fwren%2Fcoat.png").body, "LOOSE COAT");
}

TEST(SpriteAsset, GameFolderIsFoundOrAssumed) {
  TestFolder dir;
  // The game folder lies two levels below the install folder and has to be searched for.
  dir.put("install/Deeper/Inner/game/a.png", "DEEP");
  EXPECT_EQ(read_asset(dir / "install", "images.rpa", "a.png", library::find_game_dir), "DEEP");
  // There is no "game" folder below flat, so the result must be none and not the file lying
  // beside.
  dir.put("flat/a.png", "beside, not inside, the game folder");
  EXPECT_EQ(read_asset(dir / "flat", "images.rpa", "a.png", library::find_game_dir), std::nullopt);
  dir.put("loose/game/only.png", "LOOSE");
  EXPECT_EQ(read_asset(dir / "loose", std::nullopt, "only.png", library::find_game_dir), "LOOSE");
  // Without an archive, a missing loose file ends the lookup.
  EXPECT_EQ(read_asset(dir / "loose", std::nullopt, "none.png", library::find_game_dir),
            std::nullopt);
}

}  // namespace
}  // namespace bm::content
