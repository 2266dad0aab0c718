/*
 * Tests the lenient version comparison directly, then check_update over real HTTP against a local
 * dev server. The fixture starts the server and points the settings at its release address; most
 * tests script one status and body through answer() and compare the result as text. Failures are
 * flattened to text as well, so one comparison can tell an update, no update and an error apart.
 * The last test leaves the route unscripted and reads a release from the server's data folder.
 */
#include "service/update/update_check.h"

#include <gtest/gtest.h>

#include "devserver/dev_server.h"
#include "devserver/update_routes.h"
#include "service/update/test_support.h"

namespace bm::service::update {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

TEST(Version, ComparesPieceByPiece) {
  // Each candidate is held against 0.8.14. "v1.0.0" is not newer because "v1" counts as 0, giving
  // 0.0.0, yet "v0.9.0" is, since its first piece is 0 either way. "0.8.x" likewise reads as
  // 0.8.0.
  struct Case {
    const char* candidate;
    bool newer;
  } cases[] = {
      {"0.8.15", true},     {"0.9", true},
      {"0.8.14.1", true},   {"1.0.0-rc.1", true},
      {"0.8.14", false},    {"0.8.14.0", false},
      {"0.8.13", false},    {"0.8.x", false},
      {"", false},          {"v1.0.0", false},
      {"v0.9.0", true},     {" \t0.9.0\u3000", true},
      {"0.8.14+7", false},  {"18446744073709551616", false},
      {"0.8.14.", false},   {"0.08.015", true},
      {"0.8.14-99", false}, {"1.0.0+0.9", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(version_is_newer("0.8.14", c.candidate), c.newer) << '"' << c.candidate << '"';
  EXPECT_TRUE(version_is_newer("1.9", "1.10"));
  EXPECT_FALSE(version_is_newer("1.2", "1.2.0"));
  // Three pieces: the largest 64-bit number, "x" as 0, and the empty piece after the last dot as
  // 0.
  EXPECT_EQ(parse_version("18446744073709551615.x.").size(), 3u);
  EXPECT_EQ(parse_version("18446744073709551615.x.")[0], 18446744073709551615ull);
  EXPECT_EQ(parse_version(" 2.0.0-beta+7 "), (std::vector<uint64_t>{2, 0, 0}));
}

class CheckUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::add_update_routes(server_);
    ASSERT_TRUE(server_.start());
    fs::create_directories(app_.root() / "bin");
    settings_.update_url = server_.api("/launcher/latest");
    settings_.current_version = "0.8.14";
    settings_.target = "linux-x86_64";
    // No launcher file is created; the portable check needs just the folder it would lie in.
    settings_.executable = app_.root() / "bin" / "launcher";
  }

  Result<UpdateInfo> answer(int status, const std::string& body) {
    // The scripted path must be the one update_url names, or the request would miss the scripted
    // answer.
    server_.script(std::string(devserver::kApiPrefix) + "/launcher/latest",
                   {status, "", body, "application/json", 0});
    return check_update(settings_);
  }

  static std::string dump(const Result<UpdateInfo>& info) {
    return info.ok() ? update_info_to_json(*info).dump() : "error: " + info.error();
  }

  // data_ must stay above server_: members are built in this order and server_ takes the folder's
  // path. Destruction runs in reverse, so the server goes before its folder.
  TempDir data_, app_;
  devserver::DevServer server_{{"127.0.0.1", 0, data_.root()}};
  CheckSettings settings_;
};

constexpr char kNoUpdate[] =
    R"({"updateAvailable":false,"version":"","notes":"","mode":"installer","downloadUrl":""})";

TEST_F(CheckUpdate, NewerVersionIsReportedWithThisTargetsPortableAddress) {
  // Besides the reported values, this shows that an unknown field such as "pub_date" is accepted
  // and that keys differing only in case are separate targets.
  Result<UpdateInfo> info = answer(200, R"({"version":" 0.9.0 ","notes":"Faster.","pub_date":"x",
      "portable":{"linux-x86_64":"https://d/l.tar","Linux-X86_64":"https://d/other"},
      "platforms":{"linux-x86_64":{"url":"https://d/u","signature":"s"}}})");
  EXPECT_EQ(dump(info),
            R"({"updateAvailable":true,"version":" 0.9.0 ","notes":"Faster.","mode":"installer",)"
            R"("downloadUrl":"https://d/l.tar"})");
  // No notes and no entry for this target: still an update.
  EXPECT_EQ(dump(answer(200, R"({"version":"1.0.0-rc.1","portable":{"LINUX-x86_64":"a"}})")),
            R"({"updateAvailable":true,"version":"1.0.0-rc.1","notes":"","mode":"installer",)"
            R"("downloadUrl":""})");
  // The update request must carry no credentials.
  EXPECT_EQ(server_.requests().back().headers.count("authorization"), 0u);
}

TEST_F(CheckUpdate, ThisVersionOrNoneIsUpToDate) {
  EXPECT_EQ(dump(answer(200, R"({"version":"0.8.14"})")), kNoUpdate);
  EXPECT_EQ(dump(answer(200, R"({"version":"0.8.13","notes":"old"})")), kNoUpdate);
  // The body names a newer version on purpose: the status alone must decide.
  EXPECT_EQ(dump(answer(204, R"({"version":"0.9.0"})")), kNoUpdate);
}

TEST_F(CheckUpdate, AnAnswerThatTellsNoReleaseIsAFailure) {
  // The 404 and 500 cases carry a valid newer release, so they fail if the body is read before the
  // status is checked. The others arrive with 200 and break the document in one way each: wrong
  // type, null, missing or repeated field, or trailing text.
  struct Case {
    int status;
    const char* body;
    const char* error;  // the start of the failure's text
  } cases[] = {
      {404, R"({"version":"0.9.0"})", "error: 404 Not Found"},
      {500, R"({"version":"0.9.0"})", "error: 500 Internal Server Error"},
      {200, "null", "error: the update document is unreadable: "},
      {200, "<html><body>maintenance</body></html>", "error: the update document is unreadable: "},
      {200, R"({"notes":"no version"})", "error: the update document is unreadable: "},
      {200, R"({"version":"0.9.0","notes":null})", "error: the update document is unreadable: "},
      {200, R"({"version":"0.9.0","version":"0.9.1"})",
       "error: the update document is unreadable: "},
      {200, R"({"version":"0.9.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "error: the update document is unreadable: "},
      {200, R"({"version":"0.9.0","portable":{"linux-x86_64":null}})",
       "error: the update document is unreadable: "},
      {200, R"({"version":0.9})", "error: the update document is unreadable: "},
      {200, R"({"version":"0.9.0"} x)", "error: the update document is unreadable: "},
  };
  for (const Case& c : cases) {
    std::string got = dump(answer(c.status, c.body));
    // rfind from position 0 is a prefix test; the parser's own wording after the prefix is left
    // open.
    EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.body << " gave " << got;
  }
}

TEST_F(CheckUpdate, UnreachableServiceIsAFailure) {
  // The settings keep the address of the stopped server, so nothing answers there.
  server_.stop();
  EXPECT_EQ(dump(check_update(settings_)).rfind("error: ", 0), 0u);
}

TEST_F(CheckUpdate, PortableMarkerSetsTheModeOfEveryAnswer) {
  // The marker is tried as a folder, a file and a dangling link in turn, each removed before the
  // next because they share one name.
  fs::create_directory(app_.root() / "bin" / ".portable");
  EXPECT_EQ(answer(200, R"({"version":"0.9.0"})")->mode, "portable");
  EXPECT_EQ(answer(204, "")->mode, "portable");

  fs::remove(app_.root() / "bin" / ".portable");
  testing::spit(app_.root() / "bin" / ".portable", "");
  EXPECT_EQ(answer(204, "")->mode, "portable");

  fs::remove(app_.root() / "bin" / ".portable");
  fs::create_symlink(app_.root() / "missing", app_.root() / "bin" / ".portable");
  EXPECT_EQ(answer(204, "")->mode, "installer");

  EXPECT_FALSE(is_portable(std::nullopt));
  EXPECT_FALSE(is_portable(fs::path("launcher")));
}

TEST_F(CheckUpdate, ReadsTheDevServersPublishedRelease) {
  // This must run before the version file is written, while the server has no release to offer.
  EXPECT_EQ(dump(check_update(settings_)), kNoUpdate);  // nothing published: 204
  fs::create_directories(data_.root() / "launcher");
  testing::spit(data_.root() / "launcher" / "version", "0.9.0\n");
  Result<UpdateInfo> checked = check_update(settings_);
  ASSERT_TRUE(checked.ok()) << checked.error();
  const UpdateInfo& info = *checked;
  EXPECT_TRUE(info.update_available);
  // The file ends in a newline and check_update does not trim what it reports, so the server has
  // to strip it.
  EXPECT_EQ(info.version, "0.9.0");
  EXPECT_EQ(info.download_url, server_.origin() + "/downloads/launcher/linux-x86_64");
}

}  // namespace
}  // namespace bm::service::update
