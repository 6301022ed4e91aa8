// Standard output that cannot take what a command writes (/dev/full, a disk
// that fills up half-way): qbxtool ends with status 1 and says so, qbxplay
// keeps its status and says so on standard error. Real executables.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/run_tool.h"
#include "support/small_mount.h"

namespace {

namespace fs = std::filesystem;
using qbx::test::slurp;

const std::string kHeron = std::string(QBXPLAY_SOURCE_DIR) + "/examples/heron_pld_b_v2.qbx";

struct Lost {
  int status = -1;
  std::string err;
};

Lost run_to(const char* exe, const std::vector<std::string>& args, const fs::path& dir, const fs::path& out,
            std::map<std::string, std::string> env = {{"QBXPLAY_PORTS", "null"}}) {
  qbx::test::ChildSetup setup;
  setup.dir = dir;
  setup.env = std::move(env);
  setup.out = out;
  setup.err = dir / "err.txt";
  qbx::test::Child child(exe, args, setup);
  Lost r;
  r.status = child.wait(qbx::test::kToolTimeLimit);
  r.err = slurp(setup.err);
  return r;
}

struct Command {
  const char* name;
  std::vector<std::string> args;
  size_t room;  // what the disk that fills up has left: less than the output
};

const std::vector<Command>& commands() {
  static const std::vector<Command> c = {
      {"dump", {"dump", kHeron}, 8 << 10},
      {"dump_json", {"dump", "--json", kHeron}, 8 << 10},
      {"decompile", {"decompile", kHeron, "-o", "-"}, 8 << 10},
      {"estimate", {"estimate", kHeron}, 0},
      {"compile", {"compile", "u.svf", "-o", "/dev/stdout"}, 4 << 10},
  };
  return c;
}

// An SVF to compile: the heron update decompiled.
void put_svf(const fs::path& dir) {
  const qbx::test::ToolRun r = qbx::test::run_qbxtool({"decompile", kHeron, "-o", "u.svf"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
}

// compile writes its output through the file writer, which says so itself.
void expect_lost(const Lost& r) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.find("Error: standard output could not be written") != std::string::npos ||
              r.err.find("cannot write") != std::string::npos)
      << r.err;
}

TEST(StandardOutputLost, QbxtoolCommandsFailOnAFullDevice) {
  qbx::test::TempDir dir;
  put_svf(dir.path);
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    expect_lost(run_to(QBXTOOL_EXE, c.args, dir.path, "/dev/full"));
  }
}

// The disk fills up after a few kilobytes: where the output is longer,
// part of it has been written by then, so the loss shows in a write, not
// only at the final flush.
TEST(StandardOutputLost, QbxtoolCommandsFailOnADiskThatFillsUp) {
  qbx::test::TempDir dir;
  put_svf(dir.path);
  for (const Command& c : commands()) {
    SCOPED_TRACE(c.name);
    qbx::test::SmallTmpfs disk(64 << 10);
    if (!disk.mounted()) GTEST_SKIP() << "no permission to mount a small disk";
    disk.fill_leaving(c.room);
    expect_lost(run_to(QBXTOOL_EXE, c.args, dir.path, disk.path() / "out"));
  }
}

TEST(StandardOutputLost, QbxplayKeepsItsStatusAndSaysSo) {
  qbx::test::TempDir dir;
  const std::map<std::string, std::string> sim = {
      {"QBXPLAY_PORTS", "sim"}, {"QBXPLAY_SIM_STATE", (dir.path / "board.state").string()}};
  const Lost pass = run_to(QBXPLAY_EXE, {"-board", "heron", kHeron}, dir.path, "/dev/full", sim);
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_NE(pass.err.find("Error: standard output could not be written"), std::string::npos) << pass.err;
  const Lost usage = run_to(QBXPLAY_EXE, {}, dir.path, "/dev/full");
  EXPECT_EQ(usage.status, 1) << usage.err;
  EXPECT_NE(usage.err.find("Error: standard output could not be written"), std::string::npos) << usage.err;
}

}  // namespace
