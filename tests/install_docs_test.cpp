// What ships beside the executables: the build named by qbxtool --version,
// the bash completion (run in a real bash) and the man pages, each checked
// against the catalogue and the code it describes, so that a new board
// name, subcommand or environment variable cannot be left out of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "qbxtool/cli/commands.h"
#include "wiring/wiring.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;
using test::run_executable;
using test::run_qbxtool;
using test::slurp;
using test::TempDir;

// Compares the bash completion and the man pages with lists drawn from the program: board names
// from board_table, subcommands from the output of qbxtool --help, options from the Command
// objects and environment variables from string literals in the sources. The completion tests
// share complete(), which calls the real completion function in bash and returns its offers
// sorted. Expected lists therefore have to be sorted as well, either with sorted() or by coming
// out of a std::set.
const fs::path kSource = QBXPLAY_SOURCE_DIR;
const char* const kBash = "/bin/bash";

// A final newline adds no empty last element, but an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

// The set merges duplicates and yields the names in byte order, the order complete() returns. A
// board's model may be null and is then left out.
std::set<std::string> board_names() {
  std::set<std::string> names;
  for (const BoardEntry& e : board_table) {
    names.insert(e.nickname);
    if (e.model) names.insert(e.model);
  }
  return names;
}

// The subcommands qbxtool lists in its overview ("  name  summary" lines
// after "Commands:").
std::vector<std::string> qbxtool_commands() {
  TempDir dir;
  auto r = run_qbxtool({"--help"}, dir.path);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> names;
  bool in_list = false;
  for (const std::string& line : lines_of(r.out)) {
    if (line == "Commands:") {
      in_list = true;
    } else if (in_list && line.rfind("  ", 0) == 0) {
      // The stream skips the indentation and stops at the next blank, which leaves the summary
      // unread.
      std::istringstream words(line);
      std::string name;
      words >> name;
      names.push_back(name);
    } else if (in_list) {
      // The first line without the indent, an empty one included, ends the list, so indented text
      // further down is not taken for a subcommand.
      break;
    }
  }
  return names;
}

// The completions bash offers for the command line words (the last one is
// the word being completed), run in dir.
std::vector<std::string> complete(const std::vector<std::string>& words, const fs::path& dir) {
  // After -c and the script, "bash" becomes $0 and the completion file $1; shift drops the file,
  // so "$@" holds just the words. For {"qbxplay", "-board", ""} COMP_CWORD becomes 2 and _qbxplay
  // is called. Words are passed as arguments, not pasted into the script, so an empty last word
  // survives.
  std::vector<std::string> args = {
      "-c",
      "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
      "\"_${COMP_WORDS[0]}\"; printf '%s\\n' \"${COMPREPLY[@]}\"",
      "bash", (kSource / "contrib/bash-completion/qbxplay").string()};
  args.insert(args.end(), words.begin(), words.end());
  auto r = run_executable(kBash, args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // The exit status is that of the final printf, so an error in the sourced file or the function
  // may show up only here.
  EXPECT_EQ(r.err, "");
  std::vector<std::string> offered;
  // With an empty COMPREPLY printf still prints one bare newline; dropping empty lines turns that
  // into an empty vector.
  for (const std::string& line : lines_of(r.out))
    if (!line.empty()) offered.push_back(line);
  // Byte order puts capitals first: "B.QBX" comes before "a.qbx".
  std::sort(offered.begin(), offered.end());
  return offered;
}

// Takes its argument by value, so a test can pass a braced list in whatever order reads best.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(QbxtoolVersion, NamesTheBuild) {
  TempDir dir;
  auto r = run_qbxtool({"--version"}, dir.path);
  EXPECT_EQ(r.status, 0);
  // The expected text follows hardware_build(), so the test holds for either kind of build.
  std::string kind = hardware_build() ? "hardware build: real I/O ports"
                                      : "standard build: simulated ports only";
  EXPECT_EQ(r.out, "qbxtool 12.0 (qbxplay 12.0), " + kind + "\n");
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so complete() is never called without
    // bash.
    if (!fs::exists(kBash)) GTEST_SKIP() << "no bash";
  }
  TempDir dir;
};

TEST_F(Completion, OffersEveryBoardNameOfTheCatalogue) {
  std::set<std::string> names = board_names();
  // Already sorted, being copied from a set.
  std::vector<std::string> all(names.begin(), names.end());
  EXPECT_EQ(complete({"qbxplay", "-board", ""}, dir.path), all);
  EXPECT_EQ(complete({"qbxtool", "serve", "-board", ""}, dir.path), all);
  EXPECT_EQ(complete({"qbxtool", "estimate", "-board", ""}, dir.path), all);
  // Board names are case-insensitive to the tools.
  EXPECT_EQ(complete({"qbxplay", "-t", "150", "-BOARD", "Ke"}, dir.path),
            std::vector<std::string>{"kestrel"});
  EXPECT_EQ(complete({"qbxplay", "-board", "mods"}, dir.path),
            std::vector<std::string>{"mods-20"});
}

TEST_F(Completion, OffersQbxFilesModesAndOptionsWhereTheyFit) {
  test::write_file(dir.path / "a.qbx", {});
  test::write_file(dir.path / "B.QBX", {});
  // Appears in none of the lists below: a file with another extension must not be offered.
  test::write_file(dir.path / "notes.txt", {});
  test::write_file(dir.path / "c.svf", {});
  // Directories are expected wherever files are, so that a path can be completed step by step.
  fs::create_directory(dir.path / "sub");
  // A board chosen: no second choice.
  EXPECT_EQ(complete({"qbxplay", "-board", "heron", ""}, dir.path), sorted({"B.QBX", "a.qbx", "id", "sub"}));
  EXPECT_EQ(complete({"qbxplay", ""}, dir.path), sorted({"B.QBX", "a.qbx", "auto", "id", "sub"}));
  EXPECT_EQ(complete({"qbxplay", "auto", ""}, dir.path), sorted({"B.QBX", "a.qbx", "id", "sub"}));
  EXPECT_EQ(complete({"qbxplay", "-"}, dir.path), sorted({"-t", "-board", "-v"}));
  // -t only as the first argument.
  EXPECT_EQ(complete({"qbxplay", "auto", "-"}, dir.path), sorted({"-board", "-v"}));
  EXPECT_EQ(complete({"qbxplay", "-t", ""}, dir.path), std::vector<std::string>{});
  // Nothing after id is looked at.
  EXPECT_EQ(complete({"qbxplay", "-board", "heron", "id", ""}, dir.path),
            std::vector<std::string>{});
  EXPECT_EQ(complete({"qbxtool", "compile", ""}, dir.path), sorted({"c.svf", "sub"}));
  EXPECT_EQ(complete({"qbxtool", "compile", "-o", ""}, dir.path), sorted({"B.QBX", "a.qbx", "sub"}));
  EXPECT_EQ(complete({"qbxtool", "decompile", "-o", ""}, dir.path), sorted({"-", "c.svf", "sub"}));
  EXPECT_EQ(complete({"qbxtool", "serve", ""}, dir.path), sorted({"-board", "auto"}));
  const std::vector<std::string> serve_options = sorted({"--idle-timeout", "--listen", "--once", "--unix"});
  EXPECT_EQ(complete({"qbxtool", "serve", "-board", "heron", ""}, dir.path), serve_options);
  EXPECT_EQ(complete({"qbxtool", "serve", "auto", ""}, dir.path), serve_options);
}

TEST_F(Completion, OffersEverySubcommandOfQbxtool) {
  std::vector<std::string> commands = qbxtool_commands();
  ASSERT_FALSE(commands.empty());
  std::vector<std::string> first = commands;
  // These three are valid first words but are not in the command list; after "help" only the
  // commands themselves are expected.
  first.insert(first.end(), {"help", "--help", "--version"});
  EXPECT_EQ(complete({"qbxtool", ""}, dir.path), sorted(first));
  EXPECT_EQ(complete({"qbxtool", "help", ""}, dir.path), sorted(commands));
}

// Each subcommand's options, completed after "-", are those of its table
// (an option that takes its value after '=' is offered with its values).
TEST_F(Completion, OffersTheOptionsOfEachSubcommandsTable) {
  for (const qbxtool::Command* c : {&qbxtool::compile_command, &qbxtool::dump_command, &qbxtool::decompile_command,
                                    &qbxtool::estimate_command, &qbxtool::serve_command}) {
    // Every subcommand must offer --help, whether or not its table lists it. Names ending in '='
    // are collected apart in attached.
    std::set<std::string> table = {"--help"}, attached;
    for (const qbxtool::OptionText& o : c->options()) {
      std::string names = o.names;
      // Splits a list of names at ", ". For "-a, --bb=" the first pass takes "-a" and moves at to
      // 4, the second takes "--bb=" and sets at to npos, which ends the loop.
      for (size_t at = 0; at != std::string::npos;) {
        const size_t comma = names.find(", ", at);
        const std::string name = names.substr(at, comma == std::string::npos ? comma : comma - at);
        at = comma == std::string::npos ? comma : comma + 2;
        // Entries without a leading dash are not options and would not be offered after "-".
        if (name.empty() || name[0] != '-') continue;
        (name.back() == '=' ? attached : table).insert(name);
      }
    }
    std::set<std::string> offered, prefixes;
    for (const std::string& w : complete({"qbxtool", c->name, "-"}, dir.path)) {
      // An offer with a value is cut behind its '=', so "--bb=1" and "--bb=2" both count as
      // "--bb=" and match the table's spelling.
      const size_t eq = w.find('=');
      (eq == std::string::npos ? offered : prefixes).insert(eq == std::string::npos ? w : w.substr(0, eq + 1));
    }
    EXPECT_EQ(offered, table) << c->name;
    EXPECT_EQ(prefixes, attached) << c->name;
  }
}

// The QBXPLAY_ variables the code names in a string (getenv and messages).
std::set<std::string> variables_in_code() {
  std::set<std::string> names;
  // The name must follow the opening quote directly, but no closing quote is required, so a
  // message that starts with a variable's name counts too. The last character must be a letter or
  // digit: "QBXPLAY_PORTS=sim" gives QBXPLAY_PORTS.
  const std::regex literal("\"(QBXPLAY_[A-Z0-9_]*[A-Z0-9])");
  for (const char* folder : {"app", "board", "format", "image", "interp", "jtag", "platform", "sim",
                             "wiring", "qbxtool"}) {
    if (!fs::exists(kSource / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(kSource / folder)) {
      std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      // Needs a named variable: the regex iterators below point into this string.
      std::string text = slurp(entry.path());
      for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m)
        names.insert((*m)[1]);
    }
  }
  return names;
}

TEST(ManPages, DescribeEveryEnvironmentVariableBoardAndSubcommand) {
  const std::string qbxplay = slurp(kSource / "man/qbxplay.1");
  const std::string qbxtool = slurp(kSource / "man/qbxtool.1");
  ASSERT_FALSE(qbxplay.empty());
  ASSERT_FALSE(qbxtool.empty());

  std::set<std::string> variables = variables_in_code();
  // An empty set would let the loop below pass without checking anything.
  EXPECT_TRUE(variables.count("QBXPLAY_PORTS")) << "the scan of the sources found nothing";
  // The variable has to stand alone on a .B line; a mention in running text does not count.
  for (const std::string& v : variables)
    EXPECT_NE(qbxplay.find(".B " + v + "\n"), std::string::npos) << v << " missing in qbxplay.1";

  // Only the page is lowered, so it may print names in capitals, while the catalogue's own
  // spelling has to be lower case to be found.
  std::string lower = qbxplay;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& name : board_names())
    EXPECT_NE(lower.find(name), std::string::npos) << name << " missing in qbxplay.1";

  // Each subcommand needs its own .SS heading with exactly its name and nothing after it.
  for (const std::string& c : qbxtool_commands())
    EXPECT_NE(qbxtool.find(".SS " + c + "\n"), std::string::npos) << c << " missing in qbxtool.1";
}

}  // namespace
}  // namespace qbx
