// The journal of interrupted and failed updates: where it is kept, whatever
// the environment says, a record made, found and cleared by its key, and a
// failed update played again end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include <nlohmann/json.hpp>

#include "app/journal.h"
#include "format/image_frame.h"
#include "support/report_schema.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

// Sets or unsets a variable for the life of the object.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(const char* n, const char* value) : name(n) {
    if (const char* v = std::getenv(n)) old = v;
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~EnvVar() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST(Journal, FolderFollowsTheEnvironment) {
  struct Case {
    const char *journal, *xdg, *home;
    std::string root, user;  // the folder for root and for anyone else
  };
  const Case cases[] = {
      {"/j", "/x", "/h", "/j", "/j"},
      {"", "/x", "/h", "/var/lib/qbxplay", "/x/qbxplay"},
      {nullptr, nullptr, "/h", "/var/lib/qbxplay", "/h/.local/state/qbxplay"},
      {nullptr, "relative", "/h", "/var/lib/qbxplay", "/h/.local/state/qbxplay"},
      {nullptr, nullptr, nullptr, "/var/lib/qbxplay", ""},
  };
  for (const Case& c : cases) {
    EnvVar j("QBXPLAY_JOURNAL", c.journal), x("XDG_STATE_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(journal_folder_from_env(), geteuid() == 0 ? c.root : c.user)
        << (c.journal ? c.journal : "-") << " " << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
}

TEST(Journal, RecordIsFoundByTheContentsAndCleared) {
  test::TempDir dir;
  const std::string folder = (dir.path / "state" / "qbxplay").string();
  const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
  const std::string ka = journal_key(a, sizeof a), kb = journal_key(b, sizeof b);
  EXPECT_EQ(ka.size(), 16u);
  EXPECT_NE(ka, kb);
  std::string text, error;
  EXPECT_FALSE(journal_find(folder, ka, &text));
  ASSERT_TRUE(journal_record(folder, ka, "cut at byte 9", &error)) << error;
  EXPECT_TRUE(journal_find(folder, ka, &text));
  EXPECT_EQ(text, "cut at byte 9");
  EXPECT_FALSE(journal_find(folder, kb, &text));
  journal_clear(folder, ka);
  EXPECT_FALSE(journal_find(folder, ka, &text));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // No folder: nothing found, nothing recorded, and the reason given.
  EXPECT_FALSE(journal_find("", ka, &text));
  EXPECT_FALSE(journal_record("", ka, "x", &error));
  EXPECT_NE(error.find("no journal folder"), std::string::npos);
}

// The heron update with one bit of its verify pass wrong: it programs the
// USERCODE (byte 7287), then fails verifying (byte 7426 on). Played again,
// its USERCODE is in place; without the record the file would end there as
// an update in place ("Programming aborted", a pass) with the array never
// verified. With it the file programs and verifies in full, and fails again.
TEST(FailedUpdate, PlayedAgainRunsInFull) {
  test::TempDir dir;
  const std::string file = "heron_bad_verify.qbx";
  const std::string text = test::slurp(std::string(QBXPLAY_SOURCE_DIR) + "/examples/heron_pld_b_v2.qbx");
  const qbxfmt::Bytes image(text.begin(), text.end());
  const size_t head = qbxfmt::CRC_PREFIX_BYTES + qbxfmt::SIGNATURE_BYTES;
  qbxfmt::Bytes program(image.begin() + head, image.end());
  program[7430 - head] ^= 0x10;  // inside the expected TDO of the first verify scan
  test::write_file(dir.path / file, qbxfmt::make_image("____12.0", program));
  const std::filesystem::path journal = dir.path / "journal";
  const std::map<std::string, std::string> env = {{"QBXPLAY_PORTS", "sim"},
                                                  {"QBXPLAY_SIM_STATE", (dir.path / "board.state").string()},
                                                  {"QBXPLAY_JOURNAL", journal.string()}};
  const std::vector<std::string> args = {"-board", "heron", file};

  const test::ToolRun first = test::run_qbxplay(args, dir.path, env);
  EXPECT_EQ(first.status, 255) << first.err;
  EXPECT_NE(first.out.find("USERCODE verification failed.  Continue programming......\n\n"), std::string::npos);
  ASSERT_TRUE(std::filesystem::exists(journal) && !std::filesystem::is_empty(journal)) << first.err;

  std::map<std::string, std::string> reported = env;
  reported["QBXPLAY_REPORT"] = (dir.path / "again.json").string();
  const test::ToolRun again = test::run_qbxplay(args, dir.path, reported);
  EXPECT_EQ(again.status, 255) << again.err;
  EXPECT_NE(again.out.find("USERCODE verification failed.  Continue programming......\n\n"), std::string::npos)
      << "the USERCODE written by the failed play was taken for an update in place";
  EXPECT_EQ(again.out.find("Programming aborted"), std::string::npos);
  EXPECT_NE(again.err.find(file + ": a play of " + file + " failed at byte "), std::string::npos) << again.err;
  EXPECT_EQ(first.out, again.out) << "both plays run the same way";
  // The report says why the file ran in full and what the journal holds now.
  EXPECT_EQ(test::schema_errors({dir.path / "again.json"}), "");
  const nlohmann::json report = nlohmann::json::parse(test::slurp(dir.path / "again.json"));
  const nlohmann::json& record = report["files"][0]["journal"];
  ASSERT_TRUE(record["found"].is_string()) << record;
  EXPECT_EQ(record["found"].get<std::string>().rfind("a play of " + file + " failed at byte ", 0), 0u) << record;
  ASSERT_TRUE(record["left"].is_string()) << record;
  EXPECT_EQ(record["left"].get<std::string>().rfind("a play of " + file + " failed at byte ", 0), 0u) << record;

}

// Auto mode tries the update on robin and egret first: each fails just
// past the USERCODE check and is left for the next board, which is no
// failed update of this one. Nothing is recorded, so the second run finds
// the USERCODE that the first run programmed and verified.
TEST(FailedUpdate, AutoAttemptsOnOtherBoardsAreNotRecorded) {
  test::TempDir dir;
  const std::string file = "heron_pld_b_v2.qbx";
  std::filesystem::copy_file(std::string(QBXPLAY_SOURCE_DIR) + "/examples/" + file, dir.path / file);
  const std::filesystem::path journal = dir.path / "journal";
  const std::map<std::string, std::string> env = {{"QBXPLAY_PORTS", "sim"},
                                                  {"QBXPLAY_SIM_BOARD", "heron"},
                                                  {"QBXPLAY_SIM_STATE", (dir.path / "board.state").string()},
                                                  {"QBXPLAY_JOURNAL", journal.string()}};
  const test::ToolRun first = test::run_qbxplay({"auto", file}, dir.path, env);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("Auto: left robin"), std::string::npos) << first.err;
  EXPECT_TRUE(!std::filesystem::exists(journal) || std::filesystem::is_empty(journal));
  const test::ToolRun again = test::run_qbxplay({"auto", file}, dir.path, env);
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_NE(again.out.find("USERCODE verification passed.  Programming aborted. \n\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(journal));
}

}  // namespace
}  // namespace qbx
