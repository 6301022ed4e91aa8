// The example programming files: the committed copies are what the
// generator writes, and each one plays to PASS on its simulated board.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/run_tool.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;

// Both roots are compile-time macros: the committed examples come from the source tree, the
// freshly generated ones from the build tree.
const fs::path SOURCE_DIR = QBXPLAY_SOURCE_DIR;
const fs::path BINARY_DIR = QBXPLAY_BINARY_DIR;

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" occurs
// once in "aaa". The searched text must not be empty, or the position would stop advancing.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// One simulated board in a temporary folder of its own, with a copy of the identification
// database. The runs of one Board share board.state, so a later run sees what an earlier one
// programmed.
struct Board {
  test::TempDir dir;
  std::string name;
  explicit Board(std::string board) : name(std::move(board)) {
    fs::copy_file(SOURCE_DIR / "qbxplay.id", dir.path / "qbxplay.id");
  }
  test::ToolRun play(const std::string& file) { return run({"-board", name, (SOURCE_DIR / "examples" / file).string()}); }
  test::ToolRun identify() { return run({"-board", name, "id"}); }
  // An empty sim_board simulates the board the object was made for. Naming another one lets the
  // -board argument disagree with the simulated hardware.
  test::ToolRun run(const std::vector<std::string>& args, const std::string& sim_board = "") {
    return test::run_qbxplay(args, dir.path,
                             {{"QBXPLAY_PORTS", "sim"},
                              {"QBXPLAY_SIM_BOARD", sim_board.empty() ? name : sim_board},
                              {"QBXPLAY_SIM_STATE", (dir.path / "board.state").string()}});
  }
};

TEST(ExamplesFiles, CommittedCopiesAreWhatTheGeneratorWrites) {
  std::set<std::string> built, committed;
  for (const auto& e : fs::directory_iterator(BINARY_DIR / "examples")) built.insert(e.path().filename());
  for (const auto& e : fs::directory_iterator(SOURCE_DIR / "examples")) {
    // Other file types may sit beside the committed examples, but anything extra in the build
    // folder makes the sets differ.
    if (e.path().extension() == ".qbx") committed.insert(e.path().filename());
  }
  EXPECT_EQ(committed, built);
  for (const std::string& f : built) {
    EXPECT_EQ(test::slurp(SOURCE_DIR / "examples" / f), test::slurp(BINARY_DIR / "examples" / f))
        << f << " is stale: copy build/examples/*.qbx to examples/";
  }
}

TEST(ExamplesPlay, FalconUpdateRetriesEnableOnceThenStopsAtItsUsercode) {
  Board b("falcon");
  test::ToolRun first = b.play("falcon_v2.qbx");
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(count_of(first.out, "Compression flag not checked...\n"), 2u) << "a failed and a passing attempt";
  EXPECT_NE(first.out.find("| PASS! |"), std::string::npos);
  EXPECT_NE(b.identify().out.find("   Falcon (MOD-30) PLD (QPL-240) 2.00\n"), std::string::npos);

  // The state file still holds version 2.00, so this play stops at the USERCODE check. The PASS
  // banner appears here too, so the exit status, 1 instead of 0, is what tells the two plays
  // apart.
  test::ToolRun again = b.play("falcon_v2.qbx");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("USERCODE verification passed.  Programming aborted. \n\n"), std::string::npos);
  EXPECT_EQ(count_of(again.out, "Compression flag not checked"), 0u) << "ends before the repeat";
  EXPECT_NE(again.out.find("| PASS! |"), std::string::npos);
}

TEST(ExamplesPlay, OspreyWalkingBitLoopsProgramAndVerifyEveryRow) {
  Board b("osprey");
  test::ToolRun r = b.play("osprey_walk.qbx");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, "Compression flag not checked...\n"), 256u) << "two loops of 128 rows";
  EXPECT_NE(r.out.find("| PASS! |"), std::string::npos);
  EXPECT_NE(b.identify().out.find("   Osprey (SBC-8) PLD (QPL-110) walking-bit test pattern\n"), std::string::npos);
  // The pattern is on the PLD now, so playing it again still verifies.
  EXPECT_EQ(b.play("osprey_walk.qbx").status, 0);
}

TEST(ExamplesPlay, WrenReadModifyWriteOnlyReads) {
  Board b("wren");
  test::ToolRun r = b.play("wren_rmw_rows.qbx");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("| PASS! |"), std::string::npos);
  // The version read back is still 1.00, which shows that playing the file did not update the PLD.
  EXPECT_NE(b.identify().out.find("   Wren (MOD-16) PLD set 1.00\n"), std::string::npos);
}

TEST(ExamplesPlay, UpdateForAnotherBoardFailsBeforeErasing) {
  Board b("falcon");
  // The command line and the file say heron while the simulation is a falcon, so the mismatch has
  // to be found from the hardware.
  test::ToolRun r = b.run({"-board", "heron", (SOURCE_DIR / "examples" / "heron_pld_b_v2.qbx").string()}, "falcon");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("\nFailed: verification fail\n"), std::string::npos) << r.out;
  // Identifying as falcon reads the same state file. Version 1.00 there shows that the failed play
  // left the old contents in place.
  EXPECT_NE(b.identify().out.find("   Falcon (MOD-30) PLD (QPL-240) 1.00\n"), std::string::npos);
}

}  // namespace
}  // namespace qbx
