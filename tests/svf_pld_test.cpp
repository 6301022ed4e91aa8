// SVF written for the project's simulated QPL devices, compiled by qbxtool
// and played by qbxplay on the simulated heron board: erasing, programming
// and verifying PLD A changes what `qbxplay -board heron id` reports. And the
// third-party samples: each compiles and plays, or is refused for the
// reason it names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/pld_family.h"
#include "support/pld_svf.h"
#include "support/run_tool.h"
#include "support/sim_dir.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ToolRun;
using test::program_pld_a_svf;
using test::id_list;
using test::SimDir;

TEST(SvfPld, EraseProgramVerifyChangesWhatIdReports) {
  SimDir sim;
  ToolRun c = sim.compile("pld_a.svf", program_pld_a_svf());
  ASSERT_EQ(c.status, 0) << c.err;

  const ToolRun before = sim.play({"-board", "heron", "id"});
  ASSERT_EQ(before.status, 0) << before.out;
  const ToolRun p = sim.play({"-board", "heron", "pld_a.qbx"});
  EXPECT_EQ(p.status, 0) << p.out;
  EXPECT_NE(p.out.find("| PASS! |"), std::string::npos) << p.out;
  const ToolRun after = sim.play({"-board", "heron", "id"});
  const std::string b = id_list(before.out), a = id_list(after.out);
  ASSERT_EQ(b.size(), 17u) << before.out;
  ASSERT_EQ(a.size(), 17u) << after.out;
  EXPECT_NE(a.substr(0, 8), b.substr(0, 8)) << "PLD A holds a new design";
  EXPECT_EQ(a.substr(9), b.substr(9)) << "PLD B untouched";
  EXPECT_NE(after.out.find("not found"), std::string::npos) << "a design the database does not know";

  // Played again on the programmed device: erased and programmed anew, the
  // same result.
  EXPECT_EQ(sim.play({"-board", "heron", "pld_a.qbx"}).status, 0);
  EXPECT_EQ(id_list(sim.play({"-board", "heron", "id"}).out), a);
}

TEST(SvfPld, TooShortAnEraseIsCaughtByTheVerify) {
  // The erase needs 50 ms in Run-Test/Idle; with 10 ms the old contents
  // stay and the rows read back wrong: the compiled checks really check.
  SimDir sim;
  ASSERT_EQ(sim.compile("short.svf", program_pld_a_svf(10000)).status, 0);
  const ToolRun p = sim.play({"-board", "heron", "short.qbx"});
  EXPECT_NE(p.status, 0) << p.out;
  EXPECT_NE(p.out.find("| FAIL! |"), std::string::npos) << p.out;
}

// ---- the third-party samples ----

const fs::path SAMPLES = fs::path(QBXPLAY_SOURCE_DIR) / ".." / "shared" / "svf-samples";

struct Sample {
  const char* file;
  const char* error;  // "" when it compiles; else the line of standard error it stops with
};

const Sample SAMPLE_OUTCOMES[] = {
    {"test-nonl.svf", ""},
    {"test-commands.svf", "test-commands.svf:23:1: error: PIOMAP cannot be played: the boards have no parallel test pins"},
    {"test-runtest.svf",
     "test-runtest.svf:8:1: error: RUNTEST with SCK counts and no min time cannot be played: the boards have no "
     "system clock; give the time they take (t SEC) as well"},
};

TEST(SvfSamples, CompileOrAreRefusedForTheirReason) {
  if (!fs::exists(SAMPLES)) GTEST_SKIP() << "no samples at " << SAMPLES;
  for (const Sample& s : SAMPLE_OUTCOMES) {
    SCOPED_TRACE(s.file);
    TempDir d;
    fs::copy_file(SAMPLES / s.file, d.path / s.file);
    ToolRun r = test::run_qbxtool({"compile", "-q", s.file}, d.path);
    const fs::path out = d.path / (fs::path(s.file).stem().string() + ".qbx");
    if (*s.error == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      ToolRun p = test::run_qbxplay({"-board", "heron", out.filename().string()}, d.path, {{"QBXPLAY_PORTS", "sim"}});
      EXPECT_EQ(p.status, 0) << p.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), s.error) << r.err;
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

}  // namespace
}  // namespace qbx
