// qbxtool dump: the listing of a small file with every field form and a loop
// with escapes and a shift step, as a golden text; the JSON form carries the
// same content; damaged files are listed up to where qbxplay stops.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "format/qbx_writer.h"
#include "support/qbx_files.h"
#include "support/run_tool.h"

namespace {

using qbx::test::run_qbxtool;
using qbx::test::TempDir;

// Compression on; a text; a DR scan with plain TDI, TDO in runs of 00 and
// MASK in runs of FF; one with fill and bitmap TDI and a nibble pattern
// TDO; one with TDO reuse; an IR scan; a read-modify-write scan; a wait and
// clocks; a loop of two iterations whose TDI field is escaped (each
// iteration's data follows the loop) and moved by a shift step.
const std::vector<uint8_t> FORMS_PROGRAM = {
    0xF1,
    0x19, 0x20,
    0x63, 0x02, 'h', 'i',
    0x12, 0x10, 0x13, 0x00, 0xA5, 0x5A, 0x14, 0x01, 0x00, 0x01, 0x15, 0x02, 0xFF, 0x01, 0x70,
    0x12, 0x18, 0x13, 0xFF, 0x00, 0x56, 0x80, 0x14, 0x03, 0x12, 0x30, 0x70,
    0x12, 0x10, 0x13, 0x00, 0x0F, 0xF0, 0x18, 0x70,
    0x11, 0x08, 0x13, 0x02, 0xFF, 0x00, 0x70,
    0x12, 0x08, 0x13, 0x00, 0x0F, 0x62, 0x00, 0xF0, 0x70,
    0x1A, 0x85, 0x80, 0x02,
    0x1B, 0x0A,
    0x32, 0x60, 0x08,
    0x33, 0x02,
    0x23, 0x01, 0x12, 0x08, 0x13, 0x55, 0x70, 0x59,
    0x00, 0x81,
    0x00, 0x01,
    0x7F,
};

const char* const FORMS_LISTING = R"(QBX file forms.qbx, 93 bytes
Frame: CRC prefix, stored CRC 0x98F5, computed 0x98F5: match
Signature: __QBX3.0 (accepted)
Compression byte at 11: 0xF1
Instructions:
     12  OP_SET_DATA_SIZE 32 bits
     14  OP_MESSAGE "hi"
     18  OP_SCAN_DR 16 bits, compare
             TDI at 20: plain (5AA5)
             TDO at 24: runs of 00 (0000)
             MASK at 28: runs of FF (FFFF)
     33  OP_SCAN_DR 24 bits, compare
             TDI at 35: fill and bitmap (005A00)
             TDO at 40: nibble pattern of 3 (C48C48)
     45  OP_SCAN_DR 16 bits, compare
             TDI at 47: plain (0FF0)
             TDO_REUSE at 51: reuse (5A00)
     53  OP_SCAN_IR 8 bits, send
             TDI at 55: runs of FF (FF)
     60  OP_SCAN_DR 8 bits, read-modify-write
             TDI at 62: plain (F0)
             KEEP_MASK at 65: plain (0F)
     69  OP_WAIT 5 ms
     73  OP_CLOCK 10 clocks
     75  OP_LOOP_SIZE 8 bytes
     78  OP_LOOP 2 iterations, body of 8 bytes at 80
             iteration 1:
     80      OP_SHIFT_LEFT_STEP step 1, moves the next TDI 0 places
     82      OP_SCAN_DR 8 bits, send
                 TDI at 84: escape to byte 88, plain (81), moved 0 toward the first bit
     87      OP_END_BODY
             iteration 2:
     80      OP_SHIFT_LEFT_STEP step 1, moves the next TDI 1 places
     82      OP_SCAN_DR 8 bits, send
                 TDI at 84: escape to byte 90, plain (40), moved 1 toward the first bit
     87      OP_END_BODY
     92  OP_END_PROGRAM
Texts:
  at 14: "hi"
Summary:
  instructions: OP_CLOCK 1 OP_END_BODY 2 OP_END_PROGRAM 1 OP_LOOP 1 OP_LOOP_SIZE 1 OP_MESSAGE 1 OP_SCAN_DR 6 OP_SCAN_IR 1 OP_SET_DATA_SIZE 1 OP_SHIFT_LEFT_STEP 2 OP_WAIT 1
  IR scans 1 (8 bits), DR scans 6 (80 bits)
  compares 3, reads 0
  clocks 10, waits 5 ms
  headers and trailers set: 0
  features: read-modify-write, loop escapes
End: OP_END_PROGRAM at 92
qbxplay playing it with every check passing: pass
)";

TEST(QbxtoolDump, ListingOfEveryFieldFormAndALoopWithEscapes) {
  TempDir dir;
  qbx::test::write_file(dir.path / "forms.qbx", qbxfmt::make_image("__QBX3.0", FORMS_PROGRAM));
  const auto r = run_qbxtool({"dump", "forms.qbx"}, dir.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, FORMS_LISTING);
}

}  // namespace

namespace {

nlohmann::json dump_json(const std::vector<uint8_t>& image, int* status) {
  TempDir dir;
  qbx::test::write_file(dir.path / "f.qbx", image);
  const auto r = run_qbxtool({"dump", "--json", "f.qbx"}, dir.path);
  *status = r.status;
  return nlohmann::json::parse(r.out, nullptr, false);
}

TEST(QbxtoolDump, JsonCarriesTheListing) {
  int status = 0;
  const nlohmann::json doc = dump_json(qbxfmt::make_image("__QBX3.0", FORMS_PROGRAM), &status);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(doc["frame"]["crc"], "match");
  EXPECT_EQ(doc["end"]["end_program_at"], 92);
  const nlohmann::json& loop = doc["instructions"][10];
  ASSERT_EQ(loop["name"], "OP_LOOP");
  ASSERT_EQ(loop["iterations"].size(), 2u);
  const nlohmann::json& field = loop["iterations"][1]["instructions"][1]["fields"][0];
  EXPECT_EQ(field["escape"]["data_at"], 90);
  EXPECT_EQ(field["value"], "40");
  EXPECT_EQ(doc["summary"]["dr_bits"], 80);
  EXPECT_EQ(doc["play"]["result"], "pass");
}

// Each damaged program is listed up to the instruction qbxplay's own play
// (every check passing) fails in, and the end says what qbxplay says.
TEST(QbxtoolDump, DamagedFilesStopWhereQbxplayStops) {
  const struct {
    const char* what;
    std::vector<uint8_t> program;
    size_t stop;  // offset in the program of the failing instruction
    const char* reason;
  } cases[] = {
      {"compression byte", {0xF3, 0x7F}, 0, "the program starts with 0xF3"},
      {"no such opcode", {0xF2, 0x1B, 0x01, 0x01}, 3, "0x01 is no opcode"},
      {"number past the end", {0xF2, 0x19, 0xFF}, 1, "a number runs past the end of the data"},
      {"no end", {0xF2, 0x19, 0x08}, 3, "the program ends without OP_END_PROGRAM (0x7F)"},
      {"loop mark", {0xF2, 0x32, 0x61, 0x05, 0x7F}, 1, "without its mark byte 0x60"},
      {"loop body end", {0xF2, 0x32, 0x60, 0x02, 0x33, 0x01, 0x12, 0x34, 0x7F}, 4, "does not end with OP_END_BODY"},
      {"field tag", {0xF2, 0x19, 0x08, 0x12, 0x08, 0x16, 0x70, 0x7F}, 3, "0x16 is no field tag"},
      {"longer than the data size", {0xF2, 0x19, 0x08, 0x12, 0x20, 0x13, 0xAA, 0xBB, 0xCC, 0xDD, 0x70, 0x7F}, 3,
       "longer than the data size"},
      {"move to no state", {0xF2, 0x10, 0x07, 0x7F}, 1, "TAP state 7 is none of the six"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = qbxfmt::make_image("__QBX3.0", c.program);
    const size_t program_at = image.size() - c.program.size();
    int status = 0;
    const nlohmann::json doc = dump_json(image, &status);
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(doc["end"]["stopped_at"], program_at + c.stop);
    EXPECT_NE(doc["end"]["reason"].get<std::string>().find(c.reason), std::string::npos) << doc["end"];
    EXPECT_EQ(doc["play"]["result"], "file error");
    EXPECT_EQ(doc["play"]["at"], doc["end"]["stopped_at"]);
    EXPECT_EQ(doc["play"]["reason"], doc["end"]["reason"]);
  }
}

// A file that ends after an instruction is listed with one reason, the
// player's, not one of the listing's own beside it.
TEST(QbxtoolDump, AFileEndingWithoutItsEndGivesThePlayersOneReason) {
  const std::vector<uint8_t> image = {'_', '_', '_', '_', '1', '2', '.', '0', 0xF2, 0x02, 0x01};
  TempDir dir;
  qbx::test::write_file(dir.path / "short.qbx", image);
  const auto r = run_qbxtool({"dump", "short.qbx"}, dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("      9  OP_SET_DR_END_STATE IDLE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Damaged: qbxplay stops at byte 11 with file error: "
                       "the program ends without OP_END_PROGRAM (0x7F)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("data ends"), std::string::npos) << r.out;
}

TEST(QbxtoolDump, FrameRefusalsAndUsage) {
  std::vector<uint8_t> image = qbxfmt::make_image("__QBX3.0", {0xF2, 0x7F});
  image.back() = 0x59;  // the stored CRC no longer matches
  int status = 0;
  nlohmann::json doc = dump_json(image, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(doc["frame"]["crc"], "MISMATCH");
  EXPECT_EQ(doc["end"]["refused"], "crc verification error");

  // Too short for a frame, read as the loader reads it (0xFF past the end):
  // the stored CRC is checked first.
  doc = dump_json({0x65, 0x12, 0x34, 0x5F}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(doc["frame"]["crc"], "MISMATCH");
  EXPECT_EQ(doc["end"]["refused"], "crc verification error");

  doc = dump_json({'_', '_', 'Q', 'B', 'X', '9', '.', '0', 0xF2, 0x7F}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(doc["frame"]["prefix"], false);
  EXPECT_EQ(doc["end"]["refused"], "wrong file type");

  TempDir dir;
  EXPECT_EQ(run_qbxtool({"dump"}, dir.path).status, 2);
  EXPECT_EQ(run_qbxtool({"dump", "--nope", "x.qbx"}, dir.path).status, 2);
  EXPECT_EQ(run_qbxtool({"dump", "missing.qbx"}, dir.path).status, 1);
}

TEST(QbxtoolDump, ExamplesAndBuiltinImagesListToTheirEnd) {
  std::vector<std::string> files;
  for (const char* f : {"falcon_v2", "heron_pld_b_v2", "osprey_walk", "wren_rmw_rows"})
    files.push_back(qbx::test::example_path(f));
  for (int n = 1; n <= 6; ++n) files.push_back(qbx::test::builtin_image_path(n));
  TempDir dir;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const auto r = run_qbxtool({"dump", f}, dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("qbxplay playing it with every check passing: pass"), std::string::npos);
  }
}

}  // namespace
