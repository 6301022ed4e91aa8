// The identification report on fixed identifiers: database contents ->
// printed texts and id.tmp, plus the line reading of qbxplay.id.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/id_database.h"
#include "app/identify.h"
#include "support/harness.h"
#include "support/run_tool.h"
#include "support/small_mount.h"

namespace qbx {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t A = 0x0A1B2C3D;
constexpr uint32_t B = 0x4E5F6A7B;
// Fills the second slot of the one-PLD cases. Their count of 1 selects the single-identifier
// heading, so this value must not show up in the output.
constexpr uint32_t NONE = 0xFFFFFFFF;

// The headings stop without a newline. With a database present the cases append "\n" before the
// first text. Without one, NOT_FOUND follows directly and its own leading newline ends the heading
// line, which is why "not found" gives a blank line only when the file exists.
const std::string HEAD2 =
    "   PLD ID results: 0A1B2C3D.4E5F6A7B\n\nQuorvane PLD version details\n"
    "------------------------------";
const std::string HEAD1 =
    "   PLD ID results: 0A1B2C3D\n\nQuorvane PLD version details\n------------------------------";
// A first identifier of zero is still printed, as eight zeros, although the lookup and the
// template then use the second identifier alone.
const std::string HEAD0B =
    "   PLD ID results: 00000000.4E5F6A7B\n\nQuorvane PLD version details\n"
    "------------------------------";
const std::string NOT_FOUND = "\nPLD Set version detail not found in qbxplay.id file.\n";
const std::string CREATED = "Created id.tmp file to assist qbxplay.id entry addition.\n";
const std::string TMP2 =
    "0A1B2C3D.4E5F6A7B: PLD Set version x.xx\n0A1B2C3D: PLD_A version x.xx\n"
    "4E5F6A7B: PLD_B version x.xx\n";

std::string lines(int n, const std::string& line) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

// Runs the test body inside a fresh temporary directory.
struct InTempDir {
  test::TempDir dir;
  // Initialised before the constructor body runs, so it holds the directory from before the
  // change.
  fs::path old = fs::current_path();
  InTempDir() { fs::current_path(dir.path); }
  // The destructor body runs before the members are destroyed, so the process has left the
  // temporary directory by the time dir goes away.
  ~InTempDir() { fs::current_path(old); }
};

struct ReportCase {
  const char* name;
  uint32_t first, second;
  // Number of identifiers held: 1 gives the HEAD1 form, 2 the form with both joined by a dot.
  uint8_t count;
  std::optional<std::string> database;  // none: no qbxplay.id
  std::string expected_out;
  std::optional<std::string> expected_tmp;  // none: no id.tmp written
};

const std::string PAIR = "0A1B2C3D.4E5F6A7B: Set 2.1\n";
const std::string SINGLE_A = "0A1B2C3D: Board PLD 1.3\n";
const std::string SINGLE_B = "4E5F6A7B: Bus PLD 1.0\n";

// The database is scanned once from the top, so order matters: with two PLDs, single lines before
// the pair line are not shown, and a repeated single appears once. Reads deliver at most 299
// characters: after 299 x's the second read starts exactly at "0A1B2C3D" and matches, while after
// 298 the first read swallows the leading "0" and the match is lost. The scan stops after 500
// reads: 499 fillers leave the match on read 500, 500 empty lines put it out of reach.
const ReportCase REPORT_CASES[] = {
    {"pair_then_singles", A, B, 2, PAIR + SINGLE_A + SINGLE_B,
     HEAD2 + "\n   Set 2.1\n   Board PLD 1.3\n   Bus PLD 1.0\n", std::nullopt},
    {"singles_before_pair", A, B, 2, SINGLE_A + SINGLE_B + PAIR, HEAD2 + "\n   Set 2.1\n", std::nullopt},
    {"each_single_shown_once", A, B, 2, PAIR + SINGLE_A + SINGLE_A + SINGLE_B + SINGLE_B,
     HEAD2 + "\n   Set 2.1\n   Board PLD 1.3\n   Bus PLD 1.0\n", std::nullopt},
    {"no_pair_line", A, B, 2, SINGLE_A + SINGLE_B, HEAD2 + "\n" + NOT_FOUND + CREATED, TMP2},
    {"no_database_two_plds", A, B, 2, std::nullopt, HEAD2 + NOT_FOUND + CREATED, TMP2},
    {"pair_line_without_text", A, B, 2, "0A1B2C3D.4E5F6A7B\n" + SINGLE_A,
     HEAD2 + "\n" + NOT_FOUND + CREATED, TMP2},
    {"lower_case_never_matches", A, B, 2, "0a1b2c3d.4e5f6a7b: Set 2.1\n",
     HEAD2 + "\n" + NOT_FOUND + CREATED, TMP2},
    {"one_pld_first_line_of_a", A, NONE, 1, "00000001: Other\n" + SINGLE_A + "0A1B2C3D: Later\n",
     HEAD1 + "\n   Board PLD 1.3\n", std::nullopt},
    {"one_pld_not_in_database", A, NONE, 1, SINGLE_B, HEAD1 + "\n", std::nullopt},
    {"one_pld_no_database", A, NONE, 1, std::nullopt, HEAD1 + NOT_FOUND + CREATED,
     "0A1B2C3D: PLD version x.xx\n"},
    {"first_zero_looks_up_b", 0, B, 2, "00000000.4E5F6A7B: Set\n" + SINGLE_B,
     HEAD0B + "\n   Bus PLD 1.0\n", std::nullopt},
    {"first_zero_b_missing", 0, B, 2, SINGLE_A, HEAD0B + "\n", std::nullopt},
    {"first_zero_no_database", 0, B, 2, std::nullopt, HEAD0B + NOT_FOUND + CREATED,
     "4E5F6A7B: PLD version x.xx\n"},
    {"identifier_only_line", A, NONE, 1, "0A1B2C3D\n" + SINGLE_A, HEAD1 + "\n   Board PLD 1.3\n",
     std::nullopt},
    {"notes_and_short_lines", A, B, 2, "// 0A1B2C3D.4E5F6A7B: no\n\nshort\n" + PAIR,
     HEAD2 + "\n   Set 2.1\n", std::nullopt},
    {"blanks_kept_colon_ends_single", A, B, 2, PAIR + "0A1B2C3D:  PLD A: rev 2 \n",
     HEAD2 + "\n   Set 2.1\n    PLD A\n", std::nullopt},
    {"text_may_hold_colons_in_pair", A, B, 2, "0A1B2C3D.4E5F6A7B: Set: 2.1\n",
     HEAD2 + "\n   Set: 2.1\n", std::nullopt},
    {"last_line_without_newline", A, NONE, 1, "0A1B2C3D: End", HEAD1 + "\n   End\n", std::nullopt},
    {"crlf_lines", A, B, 2, "0A1B2C3D.4E5F6A7B: Set 2.1\r\n0A1B2C3D: Board\r\n",
     HEAD2 + "\n   Set 2.1\n   Board\n", std::nullopt},
    {"long_line_read_in_pieces", A, NONE, 1, std::string(299, 'x') + SINGLE_A,
     HEAD1 + "\n   Board PLD 1.3\n", std::nullopt},
    {"long_line_piece_boundary_off_by_one", A, NONE, 1, std::string(298, 'x') + SINGLE_A,
     HEAD1 + "\n", std::nullopt},
    {"match_on_read_500", A, NONE, 1, lines(499, "filler line\n") + SINGLE_A,
     HEAD1 + "\n   Board PLD 1.3\n", std::nullopt},
    {"nothing_after_500_reads", A, NONE, 1, lines(500, "\n") + SINGLE_A, HEAD1 + "\n", std::nullopt},
};

class IdentifyReportTable : public ::testing::TestWithParam<ReportCase> {};

TEST_P(IdentifyReportTable, PrintsTextsAndTemplate) {
  const ReportCase& c = GetParam();
  InTempDir tmp;
  // No value leaves the file absent, which the report treats differently from a database without a
  // match.
  if (c.database) {
    // Binary mode writes the bytes as given, so the "\r\n" of the CRLF case reaches the reader
    // unchanged.
    std::FILE* f = std::fopen(ID_DATABASE_FILE, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.database->data(), 1, c.database->size(), f);
    std::fclose(f);
  }
  test::Harness h;
  h.ctx.id.id_results[0] = c.first;
  h.ctx.id.id_results[1] = c.second;
  h.ctx.id.id_count = c.count;

  EXPECT_EQ(report_identification(h.ctx), RC_PASS);
  EXPECT_EQ(h.output(), c.expected_out);
  if (c.expected_tmp) {
    EXPECT_EQ(test::slurp(ID_TEMPLATE_FILE), *c.expected_tmp);
  } else {
    // The directory is new for each case, so an id.tmp found here could only come from this run.
    EXPECT_FALSE(fs::exists(ID_TEMPLATE_FILE));
  }
  // The report works from the stored identifiers alone and must not touch the ports.
  EXPECT_TRUE(h.ports.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentifyReportTable, ::testing::ValuesIn(REPORT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdentifyReport, TemplateThatCannotBeCreatedEndsSilently) {
  InTempDir tmp;
  fs::create_directory(ID_TEMPLATE_FILE);  // fopen for writing fails on a directory
  test::Harness h;
  h.ctx.id.id_results[0] = A;
  h.ctx.id.id_results[1] = B;
  h.ctx.id.id_count = 2;
  // Failing to create the template does not change the result; only the CREATED line is left out.
  EXPECT_EQ(report_identification(h.ctx), RC_PASS);
  EXPECT_EQ(h.output(), HEAD2 + NOT_FOUND);
}

TEST(IdentifyReport, TemplateThatCannotBeWrittenIsNotAnnounced) {
  test::SmallTmpfs disk(16 << 10);
  if (!disk.mounted()) GTEST_SKIP() << "no permission to mount a small disk";
  // With no space left the failure comes at writing rather than at opening, and the test expects
  // no id.tmp to remain afterwards.
  disk.fill_leaving(0);
  const fs::path old = fs::current_path();
  fs::current_path(disk.path());
  test::Harness h;
  h.ctx.id.id_results[0] = A;
  h.ctx.id.id_count = 1;
  EXPECT_EQ(report_identification(h.ctx), RC_PASS);
  EXPECT_EQ(h.output(), HEAD1 + NOT_FOUND);
  EXPECT_FALSE(fs::exists(ID_TEMPLATE_FILE));
  // Leaves the small disk before its object is destroyed at the end of the test, so the working
  // directory is no longer on it.
  fs::current_path(old);
}

// In a folder others may write to, an id.tmp planted as a link to another
// file (or a device) is replaced itself; what it leads to stays as it was.
TEST(IdentifyReport, TemplateNeverWritesThroughALink) {
  InTempDir tmp;
  test::write_file("victim", {'k', 'e', 'e', 'p'});
  for (const char* target : {"victim", "/dev/full"}) {
    SCOPED_TRACE(target);
    // Removes the id.tmp of the previous round, which would make create_symlink fail; in the first
    // round there is nothing to remove and the call just returns false.
    fs::remove(ID_TEMPLATE_FILE);
    fs::create_symlink(target, ID_TEMPLATE_FILE);
    test::Harness h;
    h.ctx.id.id_results[0] = A;
    h.ctx.id.id_count = 1;
    EXPECT_EQ(report_identification(h.ctx), RC_PASS);
    EXPECT_EQ(h.output(), HEAD1 + NOT_FOUND + "Created id.tmp file to assist qbxplay.id entry addition.\n");
    // symlink_status looks at the entry itself; status would follow a link and could report a
    // regular file for "victim" too.
    EXPECT_EQ(fs::symlink_status(ID_TEMPLATE_FILE).type(), fs::file_type::regular);
    EXPECT_EQ(test::slurp(ID_TEMPLATE_FILE), "0A1B2C3D: PLD version x.xx\n");
    EXPECT_EQ(test::slurp("victim"), "keep");
  }
}

TEST(IdentifyReport, UnreadableDatabaseCountsAsMissing) {
  InTempDir tmp;
  fs::create_directory(ID_DATABASE_FILE);  // opens, but every read fails
  test::Harness h;
  h.ctx.id.id_results[0] = A;
  h.ctx.id.id_count = 1;
  EXPECT_EQ(report_identification(h.ctx), RC_PASS);
  EXPECT_NE(h.output().find(NOT_FOUND), std::string::npos);
}

TEST(IdentifyReport, MoreThanTwoStoredValuesListsTheTwoHeld) {
  InTempDir tmp;
  test::Harness h;
  h.ctx.id.id_results[0] = A;
  h.ctx.id.id_results[1] = B;
  // One more than the two identifiers set above; the heading must still list just those two.
  h.ctx.id.id_count = 3;
  EXPECT_EQ(report_identification(h.ctx), RC_PASS);
  // rfind with start 0 can match only at the beginning, so this is a prefix check; what follows
  // the heading is left open.
  EXPECT_EQ(h.output().rfind(HEAD2, 0), 0u);
}

struct SplitCase {
  std::string line;
  // An empty optional means the field is absent, which is distinct from an empty text.
  std::optional<std::string> f1, f2, f3;
};

TEST(IdDatabase, SplitsLinesIntoThreeFields) {
  // Separators before a field are skipped as a run. The first field ends at a dot, colon or
  // newline; the second at a colon or newline, so "Board PLD 1.3" keeps its dot; the third only at
  // a newline, so "A:B:C:D" yields "C:D". Leading blanks belong to the field.
  const SplitCase cases[] = {
      {"0A1B2C3D.4E5F6A7B: Set 2.1\n", "0A1B2C3D", "4E5F6A7B", " Set 2.1"},
      {"0A1B2C3D: Board PLD 1.3\n", "0A1B2C3D", " Board PLD 1.3", std::nullopt},
      {"..::0A1B2C3D::: x\n", "0A1B2C3D", " x", std::nullopt},
      {"0A1B2C3D.:\n\nrest", "0A1B2C3D", "rest", std::nullopt},
      {"0A1B2C3D.:\n\n", "0A1B2C3D", std::nullopt, std::nullopt},
      {"A.B\n\n\ntext", "A", "B", "text"},
      {"A:B:C:D\n", "A", "B", "C:D"},
      {"A", "A", std::nullopt, std::nullopt},
      {"A.", "A", std::nullopt, std::nullopt},
      {".:\n", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.line);
    IdLineFields f = split_id_line(c.line);
    const std::optional<std::string>* want[3] = {&c.f1, &c.f2, &c.f3};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f.present[i], want[i]->has_value()) << "field " << i + 1;
      // Compares texts only when both sides have one, since dereferencing an empty optional is
      // undefined; a mismatch in presence has already been reported above.
      if (f.present[i] && want[i]->has_value()) {
        EXPECT_EQ(f.field[i], **want[i]);
      }
    }
  }
}

TEST(IdDatabase, IgnoresShortLinesAndNotes) {
  // The newline counts towards the length: "1234567\n" and "12345678" are both 8 characters and
  // ignored, "12345678\n" has 9 and is kept. A note needs two slashes.
  const std::pair<std::string, bool> cases[] = {
      {"\n", true},          {"1234567\n", true},  {"12345678", true},
      {"12345678\n", false}, {"// a note line\n", true}, {"/ not a note\n", false},
  };
  for (const auto& [line, ignored] : cases) EXPECT_EQ(id_line_ignored(line), ignored) << line;
}

TEST(IdDatabase, ReadsPiecesOf299Characters) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string text = std::string(650, 'y') + "\nlast";
  std::fwrite(text.data(), 1, text.size(), f);
  // Moves back to the start, and is also required between writing and reading the same stream.
  std::rewind(f);
  std::string line;
  std::vector<size_t> sizes;
  while (read_id_line(f, line)) sizes.push_back(line.size());
  std::fclose(f);
  // The 650 y's split into 299 + 299 + 52, and the newline makes the third piece 53. "last" is
  // returned although no newline ends it.
  EXPECT_EQ(sizes, (std::vector<size_t>{299, 299, 53, 4}));
}

}  // namespace
}  // namespace qbx
