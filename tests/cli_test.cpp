// The command line and run sequence, on the real executable with the null
// backend: standard output and exit status for each command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/image_frame.h"
#include "support/run_tool.h"
#include "support/param_name.h"

namespace qbx {
namespace {

using test::run_qbxplay;
using test::TempDir;

// Expected texts add only what follows this banner, because the runs print it first. The run with
// an unknown backend is the exception: its standard output stays empty.
const std::string kBanner = "qbxplay QBX player version 12.0\nQuorvane version 1.09 (8/10/2010).\n";
// Printed when no argument is given, with exit status 1. The list does not name every board that
// is accepted: plover is missing here, yet a test below runs with it.
const std::string kUsage =
    "For daisy chain programming of all in-system programmable devices\n\n"
    "Usage: qbxplay <auto | -board board_type> <id | file.qbx>\n"
    "   Valid board types: SBC-3 (Heron), SBC-8 (Osprey), MOD-6 (Finch)\n"
    "                      SBC-7 (Kestrel), MOD-30 (Falcon), MOD-18 (Raven)\n"
    "                      MOD-16 (Wren), MODs-20 (Egret), MOD-26 (Robin)\n\n";
// The PASS box brings its own empty line in front, the FAIL box does not. Expected failure texts
// therefore end with a complete message line such as "\nFailed: wrong file type\n" and then kFail.
const std::string kPass = "\n+=======+\n| PASS! |\n+=======+\n";
const std::string kFail = "+=======+\n| FAIL! |\n+=======+\n";

// The smallest program that plays: signature, compression off, end.
const std::vector<uint8_t> kMinimal = {'_', '_', '_', '_', '1', '2', '.', '0', 0xF2, 0x7F};

// An empty tail matches any string.
bool ends_with(const std::string& s, const std::string& tail) {
  // The sizes are compared first because they are unsigned: for a tail longer than s the
  // difference would wrap to a huge position and compare would throw std::out_of_range.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Cuts at runs of white space and knows no quotes, so an argument that holds a blank cannot be
// written this way; tests that need one pass a list instead. An empty string gives no arguments at
// all. The port trace is also cut into words with it.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// Command lines that end before any port is touched: exact output.
struct ErrorCase {
  // One string, cut into arguments by split; it also supplies the name of the test.
  const char* args;
  // What must follow the banner, to the last byte.
  std::string out;
  int status;
};

class CommandLineError : public ::testing::TestWithParam<ErrorCase> {};

// The trace file is the witness that the command line was refused before bring-up: a run that gets
// as far as bring-up leaves port writes in it, even when no file is named.
TEST_P(CommandLineError, PrintsItsMessageAndExits) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  // The file named in many of the rows exists and can be played, so the error can only come from
  // the command line.
  test::write_file(dir.path / "a.qbx", kMinimal);
  auto r = run_qbxplay(split(c.args), dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
  EXPECT_EQ(r.out, kBanner + c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(test::slurp(dir.path / "t.txt"), "") << "no port may be touched";
}

// Values of -t are cut to 16 bits before the test for zero: 65536 becomes 0 and is refused just
// like "0" and "abc". Board names are put in lower case before they are looked up and echoed, so
// "Lark" comes back as "lark". A wrong file name is found only after the board was accepted, which
// is why those rows begin with "Board chosen: heron". A bare "qbx" has no dot and is refused as
// well.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineError,
    ::testing::Values(
        ErrorCase{"", kUsage, 1},
        ErrorCase{"-t", "Error: delay value not given\n\n", 251},
        ErrorCase{"-t 0 -board heron a.qbx", "Error: delay value must be a number greater than zero\n\n", 251},
        ErrorCase{"-t abc -board heron a.qbx", "Error: delay value must be a number greater than zero\n\n", 251},
        ErrorCase{"-t 65536 -board heron a.qbx", "Error: delay value must be a number greater than zero\n\n", 251},
        ErrorCase{"-board heron -t 5 a.qbx",
                  "Board chosen: heron\nError: delay option -t must be the first argument\n\n", 1},
        ErrorCase{"-board", "Error: board value not given\n\n", 251},
        ErrorCase{"-board Lark a.qbx", "Error: lark is not a valid board choice.\n\n", 251},
        ErrorCase{"-board HERONHERONHERONHERONHERON a.qbx",
                  "Error: heronheronheronheronheron is not a valid board choice.\n\n", 251},
        ErrorCase{"-board heron notes.txt",
                  "Board chosen: heron\nError: QBX files must end with the extension *.qbx\n\n", 1},
        ErrorCase{"-board heron qbx", "Board chosen: heron\nError: QBX files must end with the extension *.qbx\n\n", 1},
        ErrorCase{"id -board heron", "Error: Board type must be chosen with -board parameter.\n\n", 1},
        ErrorCase{"a.qbx", "Error: Board type must be chosen with -board parameter.\n\n", 1},
        ErrorCase{"-v -board", "Error: board value not given\n\n", 251}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
      // GoogleTest accepts no empty test name, so the row without arguments gets a fixed one.
      return *info.param.args ? test::param_name(info.param.args) : std::string("no_arguments");
    });

TEST(CommandLine, LongArgumentsAreHandledSafely) {
  TempDir dir;
  // Linux allows 128 KiB for a single argument, so 100000 characters still reach the program. The
  // text is lower case already and must come back unchanged in the board message.
  std::string huge(100000, 'x');
  auto r = run_qbxplay({"-board", "heron", huge}, dir.path);
  EXPECT_EQ(r.out, kBanner + "Board chosen: heron\nError: QBX files must end with the extension *.qbx\n\n");
  EXPECT_EQ(r.status, 1);
  r = run_qbxplay({"-board", huge}, dir.path);
  // The whole argument must be echoed: a fixed buffer or a shortened message would show up here as
  // a difference.
  EXPECT_EQ(r.out, kBanner + "Error: " + huge + " is not a valid board choice.\n\n");
  EXPECT_EQ(r.status, 251);
}

TEST(CommandLine, UnknownBackendIsRefusedBeforeAnything) {
  TempDir dir;
  // a.qbx is not created in this test, so a complaint about the file instead of the backend would
  // show that the checks run in another order.
  auto r = run_qbxplay({"-board", "heron", "a.qbx"}, dir.path, {{"QBXPLAY_PORTS", "lpt"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("QBXPLAY_PORTS"), std::string::npos);
  // One newline means one line: the message about the variable and nothing after it.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// The null backend says so once, at the start, unless told to be quiet.
TEST(RunSequence, NullPortsSayNoRealPortIsTouched) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", kMinimal);
  auto r = run_qbxplay({"-board", "heron", "a.qbx"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "no board (QBXPLAY_PORTS=null, TDO reads pseudo-random bits): no real port is touched\n");
  auto quiet = run_qbxplay({"-board", "heron", "a.qbx"}, dir.path, {{"QBXPLAY_QUIET", "1"}});
  EXPECT_EQ(quiet.err, "");
  // Quiet mode may take away text on standard error only; standard output must stay the same.
  EXPECT_EQ(quiet.out, r.out);
  // The value of the variable counts, not merely its presence.
  auto zero = run_qbxplay({"-board", "heron", "a.qbx"}, dir.path, {{"QBXPLAY_QUIET", "0"}});
  EXPECT_EQ(zero.err, r.err) << "QBXPLAY_QUIET=0 is not quiet";
}

// Command lines that play: the pieces of output that the run sequence owns.
TEST(RunSequence, NoFileFailsAfterBringUp) {
  TempDir dir;
  auto r = run_qbxplay({"-board", "heron"}, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
  EXPECT_EQ(r.out, kBanner + "Board chosen: heron\n\nFailed: no .QBX file specified on command-line\n" + kFail);
  EXPECT_EQ(r.status, 249);
  // These four writes are bring-up and tear-down. They happen although there is nothing to play,
  // so a missing file name is noticed later than the errors of the table above.
  EXPECT_EQ(test::slurp(dir.path / "t.txt"), "W 0C2B 00\nW 0C2C 01\nW 0C2D 00\nW 0C2E 00\n");
}

TEST(RunSequence, MissingFileStopsTheRun) {
  TempDir dir;
  // b.qbx could be played. The exact output below has no "Processing" line for it, which proves
  // that the run ended at the missing file.
  test::write_file(dir.path / "b.qbx", kMinimal);
  auto r = run_qbxplay({"-board", "heron", "missing.qbx", "b.qbx"}, dir.path);
  EXPECT_EQ(r.out, kBanner + "Board chosen: heron\n\nProcessing virtual machine file (missing.qbx)... \n" +
                       "\nFailed: can't find the file\n" + kFail);
  EXPECT_EQ(r.status, 254);
}

TEST(RunSequence, FailingFileStopsLaterFiles) {
  TempDir dir;
  test::write_file(dir.path / "bad.qbx", {'_', '_', 'Q', 'B', 'X', '9', '.', '0', 0xF2, 0x7F});
  test::write_file(dir.path / "a.qbx", kMinimal);
  auto r = run_qbxplay({"-board", "heron", "bad.qbx", "a.qbx"}, dir.path);
  EXPECT_EQ(r.status, 253);
  EXPECT_NE(r.out.find("(bad.qbx)"), std::string::npos);
  EXPECT_EQ(r.out.find("(a.qbx)"), std::string::npos);
  EXPECT_TRUE(ends_with(r.out, "\nFailed: wrong file type\n" + kFail)) << r.out;
}

// Every file of a set is checked before the first is played: a later file
// that cannot be played makes the run go straight to it, with the output,
// status and port accesses of that file played alone.
TEST(RunSequence, ASetWithAFileThatFailsItsCheckPlaysNothing) {
  // The image is the smallest one, compression off and end, put into a frame. The intact copy
  // serves as the second playable file of the set.
  const std::vector<uint8_t> framed = qbxfmt::frame_image_any({0xF2, 0x7F});
  std::vector<uint8_t> damaged = framed;
  // One flipped bit in the last byte is enough to fail the check with status 250, while the
  // signature still passes; a wrong signature would give 253.
  damaged.back() ^= 0x01;
  struct Case {
    const char* what;
    // Also the name under which the file is written and passed, unless bytes is empty.
    const char* name;
    std::vector<uint8_t> bytes;  // empty: the file is missing
    int status;
  } cases[] = {
      {"missing", "missing.qbx", {}, 254},
      {"damaged", "damaged.qbx", damaged, 250},
      {"wrong signature", "other.qbx", {'_', '_', 'Q', 'B', 'X', '9', '.', '0', 0xF2, 0x7F}, 253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps files and traces of the case before out of this one.
    TempDir dir;
    test::write_file(dir.path / "a.qbx", kMinimal);
    test::write_file(dir.path / "b.qbx", framed);
    if (!c.bytes.empty()) test::write_file(dir.path / c.name, c.bytes);
    // The reference run. It shares the directory with the set but writes its own trace, so that
    // both can be compared afterwards.
    auto alone = run_qbxplay({"-board", "heron", c.name}, dir.path, {{"QBXPLAY_TRACE", "alone.txt"}});
    auto set = run_qbxplay({"-board", "heron", "a.qbx", "b.qbx", c.name}, dir.path, {{"QBXPLAY_TRACE", "set.txt"}});
    EXPECT_EQ(set.status, c.status);
    EXPECT_EQ(alone.status, c.status);
    EXPECT_EQ(set.out, alone.out);
    EXPECT_EQ(set.out.find("(a.qbx)"), std::string::npos) << set.out;
    EXPECT_EQ(test::slurp(dir.path / "set.txt"), test::slurp(dir.path / "alone.txt"));
    EXPECT_EQ(test::slurp(dir.path / "set.txt"), "W 0C2B 00\nW 0C2C 01\nW 0C2D 00\nW 0C2E 00\n")
        << "bring-up and tear-down only";
    // The number 2 stands for a.qbx and b.qbx, which come before the failing file on the command
    // line.
    const std::string note = std::string(c.name) +
                             " fails its check, so the 2 files before it were not played either: "
                             "a set of files is played whole or not at all\n";
    std::string err = set.err;
    size_t at = err.find(note);
    // This has to stop the test, since erase at npos would throw.
    ASSERT_NE(at, std::string::npos) << err;
    // With the note cut out, the set must say on standard error exactly what the file alone says.
    EXPECT_EQ(err.erase(at, note.size()), alone.err);
  }
}

TEST(RunSequence, FilesPlayInOrderAndPassWithTheirNamesAsTyped) {
  TempDir dir;
  test::write_file(dir.path / "A.QBX", kMinimal);
  test::write_file(dir.path / "5.qbx", kMinimal);
  // "-t 5.qbx": the delay value is 5, and 5.qbx is also played, because the
  // file loop looks at every argument.
  auto r = run_qbxplay({"-t", "5.qbx", "-BOARD", "HERON", "-v", "A.QBX"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.out;
  // 10 bytes are the 8 of the signature and the 2 of the program. The names appear as typed, while
  // the board given as HERON is reported in lower case.
  size_t first = r.out.find("\nProcessing virtual machine file (5.qbx)... \n   Loading file... 10 bytes loaded.\n");
  size_t second = r.out.find("\nProcessing virtual machine file (A.QBX)... \n   Loading file... 10 bytes loaded.\n");
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(first, second);
  // 20 is the length of "Board chosen: heron\n": 14 for "Board chosen: ", 5 for the name and 1 for
  // the newline. No line about -t may stand between the banner and it.
  EXPECT_EQ(r.out.substr(0, kBanner.size() + 20), kBanner + "Board chosen: heron\n");
  EXPECT_TRUE(ends_with(r.out, kPass)) << r.out;
}

// A -t value that makes every wait more than 10 times as long gets a note,
// with what the value was read as; the run itself is unchanged.
TEST(RunSequence, ALongWaitFactorIsNotedOnStandardError) {
  // The factor is 1 + value / 100 in whole numbers. 999 gives 1 + 9 = 10, which is not more than
  // 10, so there is no note; 1000 gives 11. Only 16 bits of the value are kept: -1 becomes 65535
  // and 70000 becomes 70000 - 65536 = 4464, hence 1 + 44 = 45. Leading blanks and trailing letters
  // are tolerated.
  struct Case {
    const char* value;
    std::string note;
  } cases[] = {
      {"999", ""},
      {"1000", "-t 1000: every wait of the run lasts 11 times as long (1 + 1000 / 100)\n"},
      {"-1", "-t -1 is read as 65535: every wait of the run lasts 656 times as long (1 + 65535 / 100)\n"},
      {" 70000x", "-t  70000x is read as 4464: every wait of the run lasts 45 times as long (1 + 4464 / 100)\n"},
  };
  TempDir dir;
  test::write_file(dir.path / "a.qbx", kMinimal);
  const auto plain = run_qbxplay({"-board", "heron", "a.qbx"}, dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = run_qbxplay({"-t", c.value, "-board", "heron", "a.qbx"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
    // The note comes before the line of the null backend.
    EXPECT_EQ(r.err, c.note + plain.err);
  }
}

TEST(RunSequence, PloverIsAcceptedAndIdEndsTheScan) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", kMinimal);
  // "not-a-file" lacks the extension and would be an error if the scan went on past "id". a.qbx
  // stands before "id" and exists, yet it must not be played either.
  auto r = run_qbxplay({"-board", "plover", "a.qbx", "id", "not-a-file"}, dir.path);
  EXPECT_EQ(r.out.find("Processing"), std::string::npos) << "identification mode plays no file";
  EXPECT_NE(r.out.find("Board chosen: plover\n\nReading PLD contents... \n   [Built-in QBX]\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("PASS"), std::string::npos);
}

TEST(RunSequence, OspreyOpensAndRestoresTheDecodeWindow) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", kMinimal);
  // The seed fixes the pseudo-random bits that the null backend returns for reads, so the run can
  // be repeated.
  auto r = run_qbxplay({"-board", "osprey", "a.qbx"}, dir.path,
                       {{"QBXPLAY_TRACE", "t.txt"}, {"QBXPLAY_SEED", "7"}});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines = split(test::slurp(dir.path / "t.txt"));
  // Each line is three words here.
  ASSERT_GE(lines.size(), 18u);
  // Despite its name, lines holds words, three for each access. 0CF8 and 0CFC are the PCI
  // configuration address and data ports: the register is selected, then read.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"WL", "0CF8", "8000F8E4", "RL", "0CFC"}));
  EXPECT_EQ(lines[6], "WL");
  EXPECT_EQ(lines[8].substr(4), "0C81");
  // Word 5 is the value read and word 8 the value written back. Only the lower half may change;
  // writing a fixed upper half would destroy what the register held.
  EXPECT_EQ(lines[8].substr(0, 4), lines[5].substr(0, 4)) << "the upper half is kept as read";
  size_t n = lines.size();
  // The last three accesses are the last nine words: select the same register again, one more
  // access, then the write that ends in 0281.
  EXPECT_EQ(lines[n - 9], "WL");
  EXPECT_EQ(lines[n - 8], "0CF8");
  EXPECT_EQ(lines[n - 7], "8000F8E4");
  EXPECT_EQ(lines[n - 3], "WL");
  EXPECT_EQ(lines[n - 1].substr(4), "0281");
}

TEST(RunSequence, TraceLinesHaveTheFixedFormat) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", kMinimal);
  run_qbxplay({"-board", "osprey", "a.qbx"}, dir.path, {{"QBXPLAY_TRACE", "t.txt"}});
  std::istringstream in(test::slurp(dir.path / "t.txt"));
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    bool ok = false;
    unsigned a, b;
    char tail;
    // "W 0C2B 00" has 9 characters. The %c at the end must find nothing: a result of 3 instead of
    // 2 would mean extra text after the value.
    if (line.size() == 9 && line[0] == 'W') ok = std::sscanf(line.c_str(), "W %4X %2X%c", &a, &b, &tail) == 2;
    if (line.size() == 9 && line[0] == 'R') ok = std::sscanf(line.c_str(), "R %4X %2X%c", &a, &b, &tail) == 2;
    // "WL 0CF8 8000F8E4" has 16 characters. The suppressed %*[WRL] is not counted in the result.
    if (line.size() == 16) ok = std::sscanf(line.c_str(), "%*[WRL] %4X %8X%c", &a, &b, &tail) == 2;
    if (line[0] == 'D') ok = std::sscanf(line.c_str(), "D %u%c", &a, &tail) == 1;
    // %X also reads lower-case digits, so the rule that hex is written in upper case needs its own
    // check.
    for (char ch : line)
      if (ch >= 'a' && ch <= 'f') ok = false;
    EXPECT_TRUE(ok) << line;
  }
  // Without a lower limit an empty trace would pass, as the loop would have nothing to reject.
  EXPECT_GE(count, 10);
}

}  // namespace
}  // namespace qbx

namespace qbx {
namespace {

// Files the run would write (state, trace, waveform) that cannot be written
// stop the tool before any port is touched, not after "| PASS! |".
TEST(RunSequence, AnUnwritableOutputFileStopsTheToolBeforeThePlay) {
  struct Case {
    const char* variable;
    const char* path;  // in the test's directory
    const char* error;
  };
  // The directory "no" does not exist, so opening fails. /dev/full can be opened but refuses every
  // write for lack of space, so for the waveform a successful open is not enough to go on.
  const Case cases[] = {
      {"QBXPLAY_SIM_STATE", "no/state", "Error: cannot write the simulator state file "},
      {"QBXPLAY_SIM_VCD", "no/wave.vcd", "Error: cannot create the waveform file "},
      {"QBXPLAY_SIM_VCD", "/dev/full", "Error: cannot create the waveform file "},
      {"QBXPLAY_TRACE", "no/trace.txt", "Error: cannot create the trace file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + std::string("=") + c.path);
    TempDir dir;
    test::write_file(dir.path / "a.qbx", kMinimal);
    std::string path = c.path[0] == '/' ? c.path : (dir.path / c.path).string();
    std::map<std::string, std::string> env = {{"QBXPLAY_PORTS", "sim"}, {c.variable, path}};
    // In the case that tests the trace itself the variable must keep its bad path.
    if (std::string(c.variable) != "QBXPLAY_TRACE") env["QBXPLAY_TRACE"] = "t.txt";
    auto r = run_qbxplay({"-board", "heron", "a.qbx"}, dir.path, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("PASS"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Processing"), std::string::npos) << r.out;
    // rfind with position 0 only looks at the start, so this means "begins with". The reason given
    // by the system follows the colon and is left open.
    EXPECT_EQ(r.err.rfind(c.error + path + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(test::slurp(dir.path / "t.txt"), "") << "no port may be touched";
  }
}

// A trace that cannot take all its lines is no pass either.
TEST(RunSequence, ATraceThatLostLinesIsNoPass) {
  TempDir dir;
  test::write_file(dir.path / "a.qbx", kMinimal);
  // Here the trace opens and loses its lines only when they are written out. PASS is on standard
  // output by then, so the exit status and the error line have to carry the failure.
  auto r = run_qbxplay({"-board", "heron", "a.qbx"}, dir.path, {{"QBXPLAY_TRACE", "/dev/full"}});
  EXPECT_NE(r.out.find("| PASS! |"), std::string::npos);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: cannot write the trace file /dev/full: No space left on device\n"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace qbx
