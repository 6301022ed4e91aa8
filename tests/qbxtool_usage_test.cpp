// qbxtool's subcommands refuse bad command lines with status 2 and the
// command's own words, before they read any file; and every command's help
// is the same text whichever way it is asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tool.h"

namespace {

using qbx::test::TempDir;

TEST(QbxtoolUsage, BadCommandLinesOfTheFileCommands) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // after "qbxtool CMD: "
  };
  const Case cases[] = {
      {{"dump"}, "no QBX file given"},
      {{"dump", "a.qbx", "b.qbx"}, "one QBX file at a time"},
      {{"dump", "-"}, "unknown option -"},
      {{"dump", "--", "a.qbx"}, "unknown option --"},
      {{"decompile", "a.qbx", "-o"}, "-o needs a file name"},
      {{"decompile", "--partial"}, "no QBX file given"},
      {{"decompile", "--bogus", "a.qbx"}, "unknown option --bogus"},
      {{"estimate", "--board"}, "-board needs a board name"},
      {{"estimate", "--builtin", "a.qbx"}, "--builtin takes no file"},
      {{"estimate", "-board", "dodo", "a.qbx"}, "dodo is not a board name"},
      {{"estimate", "a.qbx", "-x"}, "unknown option -x"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const qbx::test::ToolRun r = qbx::test::run_qbxtool(c.args, dir.path);
    const std::string& cmd = c.args.front();
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "qbxtool " + cmd + ": " + c.message + "\nTry 'qbxtool help " + cmd + "'.\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(QbxtoolUsage, HelpIsOneTextPerCommand) {
  TempDir dir;
  for (const char* cmd : {"compile", "dump", "decompile", "estimate", "serve"}) {
    const qbx::test::ToolRun help = qbx::test::run_qbxtool({"help", cmd}, dir.path);
    EXPECT_EQ(help.status, 0) << cmd;
    EXPECT_EQ(help.out.rfind(std::string("usage: qbxtool ") + cmd + " ", 0), 0u) << help.out;
    // Asked for among other words, help wins over what is wrong with them.
    const qbx::test::ToolRun asked = qbx::test::run_qbxtool({cmd, "--bogus", "-h"}, dir.path);
    EXPECT_EQ(asked.status, 0) << cmd;
    EXPECT_EQ(asked.out, help.out) << cmd;
  }
}

}  // namespace
