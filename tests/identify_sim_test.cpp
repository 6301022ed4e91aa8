// Identification end to end: the real executable on the simulated boards,
// with the shipped qbxplay.id, the example updates and auto mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "sim/factory.h"
#include "sim/pld_family.h"
#include "support/run_tool.h"
#include "support/sim_dir.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;
using test::id_list;
using test::SimDir;

const fs::path SOURCE_DIR = QBXPLAY_SOURCE_DIR;

// Folds one byte into a fingerprint: CRC-16/ARC step on the upper half, the
// result becomes the lower half.
uint32_t fingerprint_step(uint32_t fp, uint8_t byte) {
  uint16_t crc = static_cast<uint16_t>(fp >> 16) ^ byte;
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  return (fp << 16) | crc;
}

// The identifier a device's factory rows must give: each row as read through
// the chain (bypass bit of the other device first or last), packed first bit
// most significant, whole bytes only (a partial last byte keeps 0), fed last
// byte first.
uint32_t model_identifier(const pld::BoardChain& chain, int dev) {
  const pld::DeviceType& t = *chain.devices[dev];
  std::vector<uint8_t> rows(size_t{t.rows} * t.row_bytes);
  sim::factory_fill(chain.board, dev, rows.data(), rows.size());
  uint32_t fp = 0;
  for (size_t r = 0; r < t.rows; ++r) {
    std::vector<bool> out;
    if (chain.device_count == 2 && dev == 0) out.push_back(false);
    for (int i = 0; i < t.row_bytes * 8; ++i) out.push_back((rows[r * t.row_bytes + i / 8] >> (i % 8)) & 1);
    if (chain.device_count == 2 && dev == 1) out.push_back(false);
    std::vector<uint8_t> bytes((out.size() + 7) / 8, 0);  // a partial last byte keeps 0
    for (size_t k = 0; k < out.size() / 8 * 8; ++k) {
      if (out[k]) bytes[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
    }
    for (size_t j = bytes.size(); j-- > 0;) fp = fingerprint_step(fp, bytes[j]);
  }
  return fp;
}

std::string hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(v));
  return buf;
}

// The version details printed after the dashes.
std::string details(const std::string& out) {
  size_t at = out.find("------------------------------");
  return at == std::string::npos ? "" : out.substr(at + 30);
}

class IdentifyEveryBoard : public ::testing::TestWithParam<pld::BoardChain> {};

TEST_P(IdentifyEveryBoard, IdentifiesItsFactoryDesignFromTheShippedDatabase) {
  const pld::BoardChain& chain = GetParam();
  SimDir sim;
  test::ToolRun r = sim.play({"-board", chain.board, "id"});
  EXPECT_EQ(r.status, 0) << r.out;
  std::string expected = hex8(model_identifier(chain, 0));
  if (chain.device_count == 2) expected += "." + hex8(model_identifier(chain, 1));
  EXPECT_EQ(id_list(r.out), expected);
  std::string d = details(r.out);
  EXPECT_EQ(d.find("not found"), std::string::npos) << d;
  EXPECT_NE(d.find("1.00"), std::string::npos) << d;
  // A set shows its own line and one line per PLD.
  size_t lines = static_cast<size_t>(std::count(d.begin(), d.end(), '\n'));
  EXPECT_EQ(lines, chain.device_count == 2 ? 4u : 2u) << d;
  EXPECT_FALSE(fs::exists(sim.dir.path / "id.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Sim, IdentifyEveryBoard, ::testing::ValuesIn(pld::BOARD_CHAINS),
                         [](const auto& info) { return std::string(info.param.board); });

TEST(IdentifySim, ModelNamesIdentifyLikeNicknames) {
  for (const BoardEntry& b : board_table) {
    if (!b.model) continue;
    SCOPED_TRACE(b.model);
    SimDir by_model, by_nickname;
    test::ToolRun m = by_model.play({"-board", b.model, "id"});
    test::ToolRun n = by_nickname.play({"-board", b.nickname, "id"});
    EXPECT_EQ(id_list(m.out), id_list(n.out));
    EXPECT_EQ(details(m.out), details(n.out));
    EXPECT_EQ(details(m.out).find("not found"), std::string::npos);
  }
}

TEST(IdentifySim, UpdateThenIdentifyAgainWithAStateFile) {
  SimDir sim;
  const std::string update = (SOURCE_DIR / "examples" / "heron_pld_b_v2.qbx").string();

  test::ToolRun before = sim.play({"-board", "heron", "id"});
  EXPECT_EQ(details(before.out),
            "\n   Heron (SBC-3) PLD set 1.00\n   PLD A (QPL-110) board logic 1.00\n"
            "   PLD B (QPL-240) bus logic 1.00\n");

  test::ToolRun play = sim.play({"-board", "heron", update});
  EXPECT_EQ(play.status, 0);
  EXPECT_NE(play.out.find("USERCODE verification failed.  Continue programming......\n\n"), std::string::npos);
  EXPECT_NE(play.out.find("| PASS! |"), std::string::npos) << play.out;

  test::ToolRun after = sim.play({"-board", "heron", "id"});
  EXPECT_EQ(id_list(after.out).substr(0, 9), id_list(before.out).substr(0, 9)) << "PLD A untouched";
  EXPECT_NE(id_list(after.out), id_list(before.out));
  EXPECT_EQ(details(after.out),
            "\n   Heron (SBC-3) PLD set 1.01\n   PLD A (QPL-110) board logic 1.00\n"
            "   PLD B (QPL-240) bus logic 2.00\n");

  test::ToolRun again = sim.play({"-board", "heron", update});
  EXPECT_EQ(again.status, 1) << "RC_USERCODE_MATCH is the exit status";
  EXPECT_NE(again.out.find("USERCODE verification passed.  Programming aborted. \n\n"), std::string::npos);
  EXPECT_NE(again.out.find("| PASS! |"), std::string::npos) << again.out;
}

TEST(IdentifySim, AutoFindsKestrelAfterTheEarlierBoardsFail) {
  SimDir sim;
  test::ToolRun r = sim.play({"auto", "id"}, "kestrel");
  EXPECT_EQ(r.status, 0) << r.out;
  // robin, egret, heron and falcon fail early; kestrel is the fifth attempt.
  size_t attempts = 0;
  for (size_t at = 0; (at = r.out.find("Reading PLD contents... \n", at)) != std::string::npos; ++at) ++attempts;
  EXPECT_EQ(attempts, 5u);
  EXPECT_NE(details(r.out).find("Kestrel (SBC-7) PLD set 1.00"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos);
}

// An image fails on a board that is not one of its own, also when the two
// share a port layout (heron and falcon: the chain is one PLD longer). Kestrel
// and plover are left out: kestrel's bring-up moves plover's GPIO block to
// kestrel's base, so the two are one board to the tool.
TEST(IdentifySim, WrongBoardFailsVerificationWithoutAReport) {
  const std::pair<const char*, const char*> cases[] = {
      {"heron", "falcon"}, {"falcon", "heron"}, {"raven", "finch"}, {"finch", "raven"},
      {"egret", "osprey"}, {"osprey", "falcon"}, {"robin", "heron"},
  };
  for (const auto& [chosen, real] : cases) {
    SCOPED_TRACE(std::string(chosen) + " on " + real);
    SimDir sim;
    test::ToolRun r = sim.play({"-board", chosen, "id"}, real);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\nFailed: verification fail\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("PLD ID results"), std::string::npos);
    EXPECT_FALSE(fs::exists(sim.dir.path / "id.tmp"));
  }
}

TEST(IdentifySim, MissingDatabaseWritesTheTemplate) {
  SimDir sim;
  fs::remove(sim.dir.path / "qbxplay.id");
  test::ToolRun r = sim.play({"-board", "osprey", "id"});
  EXPECT_EQ(r.status, 0);
  const std::string id = id_list(r.out);
  EXPECT_EQ(details(r.out),
            "\nPLD Set version detail not found in qbxplay.id file.\n"
            "Created id.tmp file to assist qbxplay.id entry addition.\n");
  EXPECT_EQ(test::slurp(sim.dir.path / "id.tmp"), id + ": PLD version x.xx\n");
}

// QBXPLAY_ID_FILE names the database; id.tmp stays in the current
// directory; unset or empty, qbxplay.id in the current directory is read.
TEST(IdentifySim, TheDatabaseCanComeFromQbxplayIdFile) {
  const std::string finch_set = "\n   Finch (MOD-6) PLD set 1.00\n   PLD A (QPL-110) board logic 1.00\n"
                                "   PLD B (QPL-110) bus logic 1.00\n";
  const std::string not_found = "\nPLD Set version detail not found in qbxplay.id file.\n"
                                "Created id.tmp file to assist qbxplay.id entry addition.\n";
  struct Case {
    const char* name;
    const char* id_file;       // QBXPLAY_ID_FILE, nullptr: unset
    bool local_database;       // the shipped qbxplay.id in the current directory
    std::string details;
    bool template_written;
    const char* err;           // diagnostics line about the database, or ""
  };
  const Case cases[] = {
      {"from the named file", "db/boards.id", false, finch_set, false, ""},
      // An empty database is read: its "\n" comes before the "not found".
      {"the named file wins over qbxplay.id", "db/empty.id", true, "\n" + not_found, true, ""},
      {"a named file that is missing", "db/missing.id", true, not_found, true,
       "The identification database db/missing.id cannot be read: No such file or directory\n"},
      {"empty: qbxplay.id", "", true, finch_set, false, ""},
      {"unset: qbxplay.id", nullptr, true, finch_set, false, ""},
      {"unset, and no qbxplay.id", nullptr, false, not_found, true,
       "The identification database qbxplay.id cannot be read: No such file or directory\n"
       "qbxplay.id is read from the current directory only: copy the database installed with qbxplay "
       "(share/qbxplay/qbxplay.id under its prefix) here, or name it in QBXPLAY_ID_FILE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::create_directory(dir.path / "db");
    fs::copy_file(SOURCE_DIR / "qbxplay.id", dir.path / "db" / "boards.id");
    test::write_file(dir.path / "db" / "empty.id", {});
    if (c.local_database) fs::copy_file(SOURCE_DIR / "qbxplay.id", dir.path / "qbxplay.id");
    std::map<std::string, std::string> env{{"QBXPLAY_PORTS", "sim"}};
    if (c.id_file) env["QBXPLAY_ID_FILE"] = c.id_file;
    test::ToolRun r = test::run_qbxplay({"-board", "finch", "id"}, dir.path, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(details(r.out), c.details);
    EXPECT_EQ(fs::exists(dir.path / "id.tmp"), c.template_written);
    EXPECT_FALSE(fs::exists(dir.path / "db" / "id.tmp"));
    EXPECT_NE(r.err.find(std::string("simulated board finch: no real port is touched\n") + c.err),
              std::string::npos)
        << r.err;
    if (!*c.err) {
      EXPECT_EQ(r.err.find("cannot be read"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace qbx
