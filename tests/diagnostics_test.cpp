// Failure diagnostics end to end: the real executable on the simulated board,
// a table of failures with the lines each one writes on standard error; and
// for every case the same run with QBXPLAY_QUIET=1, whose standard output,
// exit status and port trace must be byte for byte the same, with nothing
// on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board_model.h"
#include "sim/state_file.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Set by the build. The examples and the identification database are read from the source tree,
// which must therefore be there when the tests run.
const fs::path SOURCE_DIR = QBXPLAY_SOURCE_DIR;

// Puts the 8 signature bytes in front, so byte n of a body is byte n + 8 in the messages. With
// {0xF2, 0x00} the bad opcode at index 1 is reported at byte 9.
Bytes program(const Bytes& body) {
  Bytes b = {'_', '_', '_', '_', '1', '2', '.', '0'};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A 96-bit DR scan from reset, TDI low, expecting 0xAA in every byte (SVF
// 5555...): on heron the chain gives its two IDCODEs and then TDI's zeros.
const Bytes kWrongData = {0x19, 0x60, 0x12, 0x60, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0x14, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x70};

// The first argument is taken by value, so shared constants such as kWrongData stay as they are
// and calls can be nested.
Bytes with(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A bit string (shift order) as it comes out n bypass bits later: n zeros
// first, its last n bits gone.
Bytes delayed(const Bytes& bits, int n) {
  // Bit k in shift order is bit 7 - k % 8 of byte k / 8, so the top bit of a byte goes first.
  // Moved by 1, 3C C3 A5 5A becomes 1E 61 D2 AD, which the report writes in SVF order, bit 0 at
  // the right, as B54B8678.
  Bytes out(bits.size(), 0);
  // Starting at n keeps k - n from going below zero. n itself must not be negative; an n beyond
  // the last bit leaves only zeros.
  for (size_t k = n; k < bits.size() * 8; ++k)
    if ((bits[(k - n) / 8] >> (7 - (k - n) % 8)) & 1) out[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
  return out;
}

// Both heron PLDs in BYPASS, then a DR scan that expects the pattern one
// bypass bit late: the chain is one bit longer than the file thinks.
Bytes one_bypass_too_many() {
  // The pattern is irregular on purpose of the comparison: a constant one would match itself when
  // moved, and then a shift is no evidence and gets no hint.
  const Bytes pattern = {0x3C, 0xC3, 0xA5, 0x5A};
  // Data size 32 bits, then a 16-bit instruction scan of all ones, which is BYPASS in JTAG, then
  // the 32-bit data scan. That scan's opcode is at index 9, hence byte 17 in the report.
  Bytes b = {0xF2, 0x19, 0x20, 0x11, 0x10, 0x13, 0xFF, 0xFF, 0x70, 0x12, 0x20, 0x13};
  b = with(b, pattern);
  b.push_back(0x14);
  // The expected data is one bit late while two devices in BYPASS delay it by two. What is read is
  // B54B8678 moved up one more place, 6A970CF0, and the hint names the difference of 1 bit.
  b = with(b, delayed(pattern, 1));
  return with(b, {0x70, 0x7F});
}

void write_in(const fs::path& d, const char* name, const Bytes& bytes) { test::write_file(d / name, bytes); }

// Everything on standard error but the simulator's closing line, which
// carries the run's estimated time.
std::string diagnostics(const std::string& err) {
  // The filter depends on the capital S: the closing line starts with "Simulated board ", the
  // opening line with "simulated board ", and the opening line is kept and compared.
  std::string out;
  size_t start = 0;
  while (start < err.size()) {
    size_t nl = err.find('\n', start);
    // A last line without a newline is taken up to the end of the text; start then reaches the
    // size and the loop ends.
    if (nl == std::string::npos) nl = err.size() - 1;
    std::string line = err.substr(start, nl + 1 - start);
    if (line.rfind("Simulated board ", 0) != 0) out += line;
    start = nl + 1;
  }
  return out;
}

// The wren's devices with two bits of every array byte flipped: PLDs that
// hold something else than the file expects.
void write_altered_wren(const fs::path& path) {
  // The altered contents go into a state file that the tool loads through QBXPLAY_SIM_STATE, so
  // the real executable meets a board that was programmed with something else.
  sim::BoardModel wren("wren");
  // Exclusive or changes exactly two bits whatever the byte was. The scan compares 176 bits, or 22
  // bytes, which gives the 44 differing bits of the report. 0x21 has bits 0 and 5 set, and one
  // masked bit comes before the data, so the differences start at bits 1, 6, 9 and 14.
  for (sim::Pld& d : wren.chain())
    for (uint8_t& b : d.array) b = static_cast<uint8_t>(b ^ 0x21);
  std::string reason;
  // A failed assertion leaves only this function; the test that called it as its setup goes on.
  ASSERT_TRUE(sim::save_state(wren, path.string(), &reason)) << reason;
}

struct DiagCase {
  // Becomes part of the test name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> args;  // "@" stands for the examples folder
  // Added to what the test sets itself. QBXPLAY_PORTS, QBXPLAY_TRACE and, in the quiet run,
  // QBXPLAY_QUIET are overwritten if a case names them.
  std::map<std::string, std::string> env;
  // Prepares the run's directory and may be null. It is called once for each of the two runs, so
  // it must give the same result both times.
  std::function<void(const fs::path&)> setup;
  int status;
  std::string err;  // standard error without the simulator's closing line
};

// GoogleTest finds this overload through the namespace of DiagCase, and a failure then shows the
// name of the case instead of the raw bytes of the structure.
void PrintTo(const DiagCase& c, std::ostream* os) { *os << c.name; }

// Works on a copy, since the parameter of a test is constant and is used for two runs.
std::vector<std::string> expand(std::vector<std::string> args) {
  for (std::string& a : args)
    if (a.rfind("@/", 0) == 0) a = (SOURCE_DIR / "examples" / a.substr(2)).string();
  return args;
}

class Diagnostics : public ::testing::TestWithParam<DiagCase> {};

// Plays each case twice, first with the explanations and then quiet. Only the first run is
// compared with the table; the second is compared with the first, so the table needs no expected
// standard output or trace.
TEST_P(Diagnostics, ExplainOnStandardErrorAndChangeNothingElse) {
  const DiagCase& c = GetParam();
  test::ToolRun said, quiet;
  std::string said_trace, quiet_trace;
  for (bool q : {false, true}) {
    // Each run gets its own directory, because a run can leave files behind and the second must
    // start from the same state. Messages can still be compared exactly, as cases name their files
    // relative to it.
    test::TempDir dir;
    if (c.setup) c.setup(dir.path);
    std::map<std::string, std::string> env = c.env;
    env["QBXPLAY_PORTS"] = "sim";
    env["QBXPLAY_TRACE"] = "trace.txt";
    if (q) env["QBXPLAY_QUIET"] = "1";
    test::ToolRun r = test::run_qbxplay(expand(c.args), dir.path, env);
    (q ? quiet : said) = r;
    (q ? quiet_trace : said_trace) = test::slurp(dir.path / "trace.txt");
  }
  EXPECT_EQ(said.status, c.status) << said.out;
  // Only the closing line with the estimated time is left out; the order and the wording of all
  // the others count.
  EXPECT_EQ(diagnostics(said.err), c.err);
  // Not filtered: in quiet mode the simulator's closing line has to be gone too.
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.status, said.status);
  // Compared as a plain truth value, so a difference prints this one sentence and not two long
  // texts.
  EXPECT_TRUE(quiet.out == said.out) << "standard output differs with QBXPLAY_QUIET=1";
  EXPECT_TRUE(quiet_trace == said_trace) << "the port trace differs with QBXPLAY_QUIET=1";
  // Two empty traces would be equal as well, and the comparison above would then prove nothing.
  EXPECT_FALSE(said_trace.empty());
}

// Without QBXPLAY_SIM_BOARD the simulator takes the board given with -board; in the auto case that
// sets no board it is heron too.
const std::string kHeronStart = "simulated board heron: no real port is touched\n";

// A damaged file played on heron: its one line of explanation.
DiagCase damaged(const char* name, const Bytes& body, const std::string& line) {
  // The body is captured by value because the setup runs long after this function has returned.
  // The program ends with status 252, which sets damaged contents apart from a failed compare
  // (255), a wrong signature (253) and a file that cannot be loaded (254).
  return DiagCase{name,
                  {"-board", "heron", "bad.qbx"},
                  {},
                  [body](const fs::path& d) { write_in(d, "bad.qbx", program(body)); },
                  252,
                  kHeronStart + "File error: bad.qbx, " + line + "\n"};
}

// One line for each board that was given up, in the order of the list. The last board tried does
// not belong in it, as its line is "settled on". For m.qbx the count is 40: 8 bytes of signature,
// 1 for the compression and 31 for the two instructions up to the end of the failing scan.
std::string auto_left(const std::vector<std::string>& boards, unsigned bytes) {
  std::string s;
  for (const std::string& b : boards)
    s += "Auto: left " + b + ": verification failed after " + std::to_string(bytes) +
         " image bytes; trying the next board\n";
  return s;
}

// The first instruction scan of heron's and kestrel's images on a board
// whose TDO reads high.
const std::string kIrScanReadsHigh =
    "instruction register scan of 16 bits\n"
    "  2 of 4 compared bits differ, at bits 1, 9 (bit 0 is shifted first)\n"
    "  expected TDO  (0101)\n"
    "  read     TDO  (FFFF)\n"
    "  mask     MASK (0303)\n"
    "  Hint: TDO read 1 on every bit: the chain may be open, the board unpowered, or the board type wrong\n";

// QBXPLAY_SIM_BOARD sets the devices present and -board what the tool believes, so differing names
// give a wrong board. Bit numbers count from the right end of the hex text: in compare mode 3 the
// lowest bytes are 55 and 4B, which differ by 1E, so bits 1 to 4 come first. A program without an
// end is reported one past its last byte: 8 + 3 bytes give byte 11. The cases with status 0 show
// that a run can pass and still have something to explain.
INSTANTIATE_TEST_SUITE_P(
    Failures, Diagnostics,
    ::testing::Values(
        DiagCase{"wrong_board_type",
                 {"-board", "heron", "id"},
                 {{"QBXPLAY_SIM_BOARD", "falcon"}},
                 nullptr,
                 255,
                 "simulated board falcon: no real port is touched\n"
                 "Verification failed: the built-in identification image of heron, byte 50 (OP_SCAN_DR): "
                 "data register scan of 96 bits\n"
                 "  33 of 96 compared bits differ, at bits 32, 33, 34, 36, 37, 38, 41, 42, ... "
                 "(bit 0 is shifted first)\n"
                 "  expected TDO  (5AA5C33C1011054B1024054B)\n"
                 "  read     TDO  (000000005AA5C33C1024054B)\n"
                 "  mask     MASK (FFFFFFFFFFFFFFFFFFFFFFFF)\n"},
        DiagCase{"other_layout_reads_tdo_high",
                 {"-board", "heron", "id"},
                 {{"QBXPLAY_SIM_BOARD", "osprey"}},
                 nullptr,
                 255,
                 "simulated board osprey: no real port is touched\n"
                 "Verification failed: the built-in identification image of heron, byte 35 (OP_SCAN_IR): " +
                     kIrScanReadsHigh},
        // Raven runs on finch's pins but plays the image it shares with
        // kestrel and plover: the block names the board chosen.
        DiagCase{"shared_image_named_by_the_board_chosen",
                 {"-board", "raven", "id"},
                 {{"QBXPLAY_SIM_BOARD", "heron"}},
                 nullptr,
                 255,
                 "simulated board heron: no real port is touched\n"
                 "Verification failed: the built-in identification image of raven, byte 35 (OP_SCAN_IR): " +
                     kIrScanReadsHigh},
        DiagCase{"pld_holds_other_contents",
                 {"-board", "wren", "@/wren_rmw_rows.qbx"},
                 {{"QBXPLAY_SIM_STATE", "wren.state"}},
                 [](const fs::path& d) { write_altered_wren(d / "wren.state"); },
                 255,
                 "simulated board wren: no real port is touched\n"
                 "Verification failed: " + (SOURCE_DIR / "examples" / "wren_rmw_rows.qbx").string() +
                     ", byte 164 (OP_SCAN_DR): data register scan of 177 bits\n"
                     "  44 of 176 compared bits differ, at bits 1, 6, 9, 14, 17, 22, 25, 30, ... "
                     "(bit 0 is shifted first)\n"
                     "  expected TDO  (0C7B98818C94ED9F481976D7A87C0E2E66C424E8AEA6A)\n"
                     "  read     TDO  (085FBCA5A8B0C9BB6C3D52F38C582A0A42E000CC8A828)\n"
                     "  mask     MASK (1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE)\n"},
        DiagCase{"compare_mode_3_never_passes",
                 {"-board", "heron", "m3.qbx"},
                 {},
                 [](const fs::path& d) { test::write_file(d / "m3.qbx", program(with({0xF2, 0x56, 0x03}, with(kWrongData, {0x7F})))); },
                 255,
                 kHeronStart +
                     "Verification failed: m3.qbx, byte 13 (OP_SCAN_DR): data register scan of 96 bits\n"
                     "  40 of 96 compared bits differ, at bits 1, 2, 3, 4, 12, 14, 16, 20, ... "
                     "(bit 0 is shifted first)\n"
                     "  expected TDO  (555555555555555555555555)\n"
                     "  read     TDO  (000000001011054B1024054B)\n"
                     "  mask     MASK (FFFFFFFFFFFFFFFFFFFFFFFF)\n"
                     "  compare mode 3: 31 attempts, none matched; shown: the first\n"},
        DiagCase{"chain_one_bit_longer",
                 {"-board", "heron", "b.qbx"},
                 {},
                 [](const fs::path& d) { write_in(d, "b.qbx", program(one_bypass_too_many())); },
                 255,
                 kHeronStart +
                     "Verification failed: b.qbx, byte 17 (OP_SCAN_DR): data register scan of 32 bits\n"
                     "  17 of 32 compared bits differ, at bits 3, 7, 9, 11, 15, 18, 19, 20, ... "
                     "(bit 0 is shifted first)\n"
                     "  expected TDO  (B54B8678)\n"
                     "  read     TDO  (6A970CF0)\n"
                     "  mask     MASK (FFFFFFFF)\n"
                     "  Hint: the data read is the expected data 1 bit later: the chain may be 1 bit longer "
                     "than the file expects\n"},
        DiagCase{"auto_settles_on_the_board_that_passes",
                 {"auto", "id"},
                 {{"QBXPLAY_SIM_BOARD", "kestrel"}},
                 [](const fs::path& d) { fs::copy_file(SOURCE_DIR / "qbxplay.id", d / "qbxplay.id"); },
                 0,
                 "simulated board kestrel: no real port is touched\n"
                 "Auto: left robin: verification failed after 50 image bytes; trying the next board\n"
                 "Auto: left egret: verification failed after 50 image bytes; trying the next board\n"
                 "Auto: left heron: verification failed after 50 image bytes; trying the next board\n"
                 "Auto: left falcon: verification failed after 47 image bytes; trying the next board\n"
                 "Auto: settled on kestrel: the run passed there\n"},
        DiagCase{"auto_fails_everywhere",
                 {"auto", "m.qbx"},
                 {},
                 [](const fs::path& d) { write_in(d, "m.qbx", program(with({0xF2}, with(kWrongData, {0x7F})))); },
                 255,
                 kHeronStart + auto_left({"robin", "egret", "heron", "falcon", "kestrel", "plover", "raven",
                                          "finch", "wren"}, 40) +
                     "Verification failed: m.qbx, byte 11 (OP_SCAN_DR): data register scan of 96 bits\n"
                     "  48 of 96 compared bits differ, at bits 1, 3, 5, 7, 9, 11, 13, 15, ... "
                     "(bit 0 is shifted first)\n"
                     "  expected TDO  (555555555555555555555555)\n"
                     "  read     TDO  (FFFFFFFFFFFFFFFFFFFFFFFF)\n"
                     "  mask     MASK (FFFFFFFFFFFFFFFFFFFFFFFF)\n"
                     "  Hint: TDO read 1 on every bit: the chain may be open, the board unpowered, or the "
                     "board type wrong\n"
                     "Auto: settled on osprey: verification failed, and every board of the auto list was tried\n"},
        damaged("unknown_opcode", {0xF2, 0x00}, "byte 9: 0x00 is no opcode"),
        damaged("opcode_past_0x80", {0xF2, 0x10, 0x01, 0x9A}, "byte 11: 0x9A is no opcode"),
        damaged("no_end_instruction", {0xF2, 0x10, 0x01},
                "byte 11: the program ends without OP_END_PROGRAM (0x7F)"),
        damaged("bad_compression_byte", {0x00, 0x7F},
                "byte 8: the program starts with 0x00, not 0xF1 (compressed) or 0xF2 (plain)"),
        damaged("number_past_the_end", {0xF2, 0x1A, 0x80},
                "byte 9 (OP_WAIT): a number runs past the end of the data"),
        damaged("scan_longer_than_the_data_size", {0xF2, 0x19, 0x08, 0x12, 0x28, 0x13, 0, 0, 0, 0, 0, 0x70, 0x7F},
                "byte 11 (OP_SCAN_DR): a scan of 40 bits is longer than the data size (8 bits)"),
        damaged("field_tag_that_is_none", {0xF2, 0x19, 0x08, 0x12, 0x08, 0x16, 0x7F},
                "byte 11 (OP_SCAN_DR): 0x16 is no field tag of a scan"),
        damaged("field_list_cut_short", {0xF2, 0x19, 0x08, 0x11, 0x08, 0x13, 0x00},
                "byte 11 (OP_SCAN_IR): the scan's field list runs past the end of the data"),
        damaged("compressed_field_cut_short", {0xF1, 0x19, 0x20, 0x12, 0x20, 0x13, 0x00, 0x01},
                "byte 11 (OP_SCAN_DR): a data field runs past the end of the data"),
        damaged("nested_loop", {0xF2, 0x32, 0x60, 0x03, 0x33, 0x01, 0x33, 0x01, 0x59, 0x7F},
                "byte 14 (OP_LOOP, iteration 1 of its loop): a loop inside a loop (loops do not nest)"),
        damaged("loop_without_size", {0xF2, 0x33, 0x01, 0x59, 0x7F},
                "byte 9 (OP_LOOP): a loop without OP_LOOP_SIZE before it"),
        damaged("loop_body_without_end", {0xF2, 0x32, 0x60, 0x02, 0x33, 0x01, 0x10, 0x01, 0x7F},
                "byte 12 (OP_LOOP): the loop body does not end with OP_END_BODY (0x59)"),
        damaged("bad_state_in_a_repeat", {0xF2, 0x66, 0x02, 0x03, 0x10, 0x07, 0x59, 0x7F},
                "byte 12 (OP_MOVE_STATE, attempt 2 of its repeat, the last): TAP state 7 is none of the six (0 to 5)"),
        damaged("bad_state_in_a_repeat_in_a_loop",
                {0xF2, 0x32, 0x60, 0x07, 0x33, 0x01, 0x66, 0x01, 0x03, 0x10, 0x07, 0x59, 0x59, 0x7F},
                "byte 17 (OP_MOVE_STATE, iteration 1 of its loop, attempt 1 of its repeat, the last): "
                "TAP state 7 is none of the six (0 to 5)"),
        damaged("header_without_its_end_tag", {0xF2, 0x08, 0x04, 0x13, 0xF0, 0x00, 0x7F},
                "byte 9 (OP_SET_DR_HEADER): header or trailer data not followed by the end tag 0x70"),
        DiagCase{"missing_file",
                 {"-board", "heron", "gone.qbx"},
                 {},
                 nullptr,
                 254,
                 kHeronStart + "Cannot load gone.qbx: No such file or directory\n"},
        DiagCase{"directory_for_a_file",
                 {"-board", "heron", "d.qbx"},
                 {},
                 [](const fs::path& d) { fs::create_directory(d / "d.qbx"); },
                 254,
                 kHeronStart + "Cannot load d.qbx: it is no plain file\n"},
        DiagCase{"file_too_big",
                 {"-board", "heron", "big.qbx"},
                 {},
                 [](const fs::path& d) { write_in(d, "big.qbx", Bytes(100001, 0x7F)); },
                 254,
                 kHeronStart + "Cannot load big.qbx: 100001 bytes, more than the 100000 a QBX file may have\n"},
        DiagCase{"wrong_signature",
                 {"-board", "heron", "w.qbx"},
                 {},
                 [](const fs::path& d) { write_in(d, "w.qbx", {'_', '_', 'Q', 'B', 'X', '9', '.', 0x01, 0xF2, 0x7F}); },
                 253,
                 kHeronStart + "Not a QBX file: w.qbx: its signature \"__QBX9..\" is none of __QBX2.0, __QBX3.0, "
                               "____12.0\n"},
        DiagCase{"stored_crc_0000",
                 {"-board", "heron", "z.qbx"},
                 {},
                 [](const fs::path& d) { write_in(d, "z.qbx", with({0x65, 0x00, 0x00}, program({0xF2, 0x7F}))); },
                 0,
                 kHeronStart + "z.qbx: the stored CRC is 0000, which turns the check off: its integrity was not "
                               "checked, whatever \"CRC passed\" says\n"},
        DiagCase{"id_tmp_cannot_be_written",
                 {"-board", "finch", "id"},
                 {},
                 [](const fs::path& d) { fs::create_directory(d / "id.tmp"); },
                 0,
                 "simulated board finch: no real port is touched\n"
                     "The identification database qbxplay.id cannot be read: No such file or directory\n"
                     "qbxplay.id is read from the current directory only: copy the database installed with "
                     "qbxplay (share/qbxplay/qbxplay.id under its prefix) here, or name it in QBXPLAY_ID_FILE\n"
                     "id.tmp could not be written: Is a directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qbx
