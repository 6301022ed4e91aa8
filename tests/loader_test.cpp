// The image loader: file reading, size limit, CRC prefix, signature table,
// and what it prints and returns for each failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/catalogue.h"
#include "image/loader.h"
#include "support/harness.h"
#include "support/param_name.h"
#include "support/run_tool.h"

namespace qbx {
namespace {

using Bytes = std::vector<uint8_t>;

// CRC-16/ARC (reflected 0xA001, initial 0) over bit-reversed bytes, written
// bit by bit: an independent statement of the image CRC.
uint16_t reference_crc(const Bytes& data) {
  // Worked byte: 'a' is 0x61, binary 01100001, and its mirror 10000110 is 0x86, which is what gets
  // folded in. Empty data gives 0.
  uint16_t crc = 0;
  for (uint8_t b : data) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
    crc ^= r;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// Takes exactly eight characters and drops the terminator, so a literal shorter than that would be
// read past its end.
Bytes sig(const char* s) { return Bytes(s, s + 8); }

// The left operand is taken by value, so the append works on a copy and shared constants such as
// kProgram stay intact.
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A prefixed image whose stored CRC is crc, or the right one when crc < 0.
Bytes prefixed(const Bytes& body, int crc = -1) {
  uint16_t c = crc < 0 ? reference_crc(body) : static_cast<uint16_t>(crc);
  return concat({0x65, static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c & 0xFF)}, body);
}

// The shortest body the tests play to RC_PASS. With a signature it makes a 10-byte file, or 13
// bytes with the CRC prefix, the count the expected messages quote.
const Bytes kProgram = {0xF2, 0x7F};

struct LoadFixture : ::testing::Test {
  test::TempDir dir;
  test::Harness h;

  LoadFixture() {
    h.ctx.board.board_code = 0x18;
    board_bring_up(h.ctx);
    // Bring-up makes port accesses of its own. They are dropped here so that an empty log later
    // means the load touched no port.
    h.ports.log.clear();
  }

  ResultCode load(const Bytes& file) {
    std::string path = (dir.path / "f.qbx").string();
    test::write_file(path, file);
    return load_and_play(h.ctx, path.c_str());
  }
  // What the loader printed before the program began.
  std::string head(size_t n) { return h.output().substr(0, n); }
};

TEST(Crc, FoldsBytesAsTheImageCrc) {
  test::Harness h;
  for (uint8_t b : {'a', 'b', 'c'}) crc16_update(h.ctx, b);
  // A fixed value for "abc" ties the CRC to a constant; the longer run below compares it with
  // reference_crc.
  EXPECT_EQ(h.ctx.interp.crc_accumulator, 0xDB53);
  Bytes mixed;
  // 37 is odd, so the first 256 steps visit each byte value once, and the remaining 44 repeat some
  // of them.
  for (int i = 0; i < 300; ++i) mixed.push_back(static_cast<uint8_t>(i * 37 + 11));
  // The accumulator carries over from byte to byte, so it must go back to 0 before a new message.
  h.ctx.interp.crc_accumulator = 0;
  for (uint8_t b : mixed) crc16_update(h.ctx, b);
  EXPECT_EQ(h.ctx.interp.crc_accumulator, reference_crc(mixed));
}

TEST_F(LoadFixture, MissingFileIsNotFoundSilently) {
  EXPECT_EQ(load_and_play(h.ctx, (dir.path / "none.qbx").c_str()), RC_FILE_NOT_FOUND);
  EXPECT_EQ(h.output(), "");
  EXPECT_TRUE(h.ports.log.empty());
}

// Names that exist but are no plain file cannot be opened as an image: no
// size message, no load line, no wait on a pipe that nobody writes.
TEST_F(LoadFixture, NameThatIsNoPlainFileIsNotFoundSilently) {
  struct Case {
    const char* what;
    bool (*make)(const std::string&);
  };
  const Case cases[] = {
      {"directory", [](const std::string& p) { return std::filesystem::create_directory(p); }},
      {"pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
  };
  for (const Case& c : cases) {
    test::Harness fresh;
    std::string path = (dir.path / (std::string(c.what) + ".qbx")).string();
    ASSERT_TRUE(c.make(path)) << c.what;
    EXPECT_EQ(load_and_play(fresh.ctx, path.c_str()), RC_FILE_NOT_FOUND) << c.what;
    EXPECT_EQ(fresh.output(), "") << c.what;
    EXPECT_TRUE(fresh.ports.log.empty()) << c.what;
    EXPECT_EQ(fresh.ctx.interp.program_bytes_owned, 0) << c.what;
  }
}

TEST_F(LoadFixture, SizeLimitIsInclusive) {
  // OP_SKIP over the rest of the file, in two steps of at most 65535 bytes.
  Bytes at_limit = concat(sig("____12.0"), {0xF2, 0x64, 0xFF, 0xFF, 0x03});
  at_limit.resize(at_limit.size() + 65535, 0);
  // The 5 are the four bytes of the second skip and the closing 0x7F. With 65548 bytes so far and
  // a limit of 100000, rest is 34447.
  uint32_t rest = MAX_IMAGE_BYTES - static_cast<uint32_t>(at_limit.size()) - 5;
  // The count goes out seven bits at a time, lowest first, with the top bit set on all but the
  // last byte: 34447 becomes 0x8F 0x8D 0x02.
  at_limit.insert(at_limit.end(), {0x64, static_cast<uint8_t>(0x80 | (rest & 0x7F)),
                                   static_cast<uint8_t>(0x80 | ((rest >> 7) & 0x7F)),
                                   static_cast<uint8_t>(rest >> 14)});
  // The zeros are the bytes skipped over. The skip has to end at index 99999, where the 0x7F sits;
  // another count would land the program elsewhere.
  at_limit.resize(MAX_IMAGE_BYTES - 1, 0);
  at_limit.push_back(0x7F);
  EXPECT_EQ(load(at_limit), RC_PASS);
  const std::string loaded = "   Loading file... 100000 bytes loaded.\n";
  EXPECT_EQ(head(loaded.size()), loaded);

  test::Harness h2;
  // One byte over the limit. The refusal comes before the "Loading file" line, as the exact output
  // below shows.
  at_limit.push_back(0x7F);
  std::string path = (dir.path / "big.qbx").string();
  test::write_file(path, at_limit);
  EXPECT_EQ(load_and_play(h2.ctx, path.c_str()), RC_FILE_NOT_FOUND);
  EXPECT_EQ(h2.output(), "File too big.\n");
  EXPECT_TRUE(h2.ports.log.empty());
}

TEST_F(LoadFixture, CrcMismatchIsReportedWithBothValues) {
  Bytes body = concat(sig("____12.0"), kProgram);
  uint16_t right = reference_crc(body);
  // The XOR flips one bit in each stored byte, so the value cannot match. It must not come out as
  // 0 either, since a stored 0 is accepted.
  EXPECT_EQ(load(prefixed(body, right ^ 0x0101)), RC_CRC_ERROR);
  char expect[200];
  std::snprintf(expect, sizeof expect,
                "   Loading file... 13 bytes loaded.\n   Calculating CRC of QBX input data..."
                "\nExpected CRC:   0x%.4X\nCalculated CRC: 0x%.4X\n",
                right ^ 0x0101, right);
  EXPECT_EQ(h.output(), expect);
  EXPECT_TRUE(h.ports.log.empty()) << "the chain is not touched";
  // The image buffer is still held by the context after a failed check.
  EXPECT_EQ(h.ctx.interp.program_bytes_owned, 1);
}

TEST_F(LoadFixture, MatchingOrZeroCrcPassesWithTheWarning) {
  Bytes body = concat(sig("__QBX2.0"), kProgram);
  // -1 makes prefixed store the right CRC, 0 stores a literal zero. In both cases the line printed
  // shows the calculated value, not the stored one.
  for (int stored : {-1, 0}) {
    test::Harness fresh;
    std::string path = (dir.path / "c.qbx").string();
    test::write_file(path, prefixed(body, stored));
    EXPECT_EQ(load_and_play(fresh.ctx, path.c_str()), RC_PASS);
    char expect[300];
    std::snprintf(expect, sizeof expect,
                  "   Loading file... 13 bytes loaded.\n   Calculating CRC of QBX input data... CRC passed. (0x%.4X)\n"
                  "   WARNING: Interrupting the process may prevent the board from booting.\n",
                  reference_crc(body));
    EXPECT_EQ(fresh.output().substr(0, std::strlen(expect)), expect) << "stored " << stored;
  }
}

struct SignatureCase {
  Bytes file;
  ResultCode expected;
};

class Signatures : public LoadFixture, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(Signatures, OnlyTheTableIsAccepted) {
  const SignatureCase& c = GetParam();
  EXPECT_EQ(load(c.file), c.expected);
  // Failure codes are negative. A refusal, whether by CRC or by signature, has to come before the
  // first port access.
  if (c.expected < 0) EXPECT_TRUE(h.ports.log.empty());
  else EXPECT_FALSE(h.ports.log.empty()) << "the chain is reset around the play";
}

// Near misses sit beside the accepted names: another minor digit, lower case, a signature one byte
// short. A lone 0x65 already counts as a prefix, so it ends as a CRC error and not as a wrong
// type.
INSTANTIATE_TEST_SUITE_P(
    Table, Signatures,
    ::testing::Values(SignatureCase{concat(sig("__QBX2.0"), kProgram), RC_PASS},
                      SignatureCase{concat(sig("__QBX3.0"), kProgram), RC_PASS},
                      SignatureCase{concat(sig("____12.0"), kProgram), RC_PASS},
                      SignatureCase{prefixed(concat(sig("____12.0"), kProgram)), RC_PASS},
                      SignatureCase{concat(sig("____12.1"), kProgram), RC_WRONG_FILE_TYPE},
                      SignatureCase{concat(sig("__qbx2.0"), kProgram), RC_WRONG_FILE_TYPE},
                      SignatureCase{prefixed(concat(sig("__QBX4.0"), kProgram)), RC_WRONG_FILE_TYPE},
                      SignatureCase{Bytes{}, RC_WRONG_FILE_TYPE},
                      SignatureCase{Bytes{'_', '_', '_', '_', '1', '2', '.'}, RC_WRONG_FILE_TYPE},
                      SignatureCase{Bytes{0x65}, RC_CRC_ERROR}),
    // The signature as text (after the CRC prefix when there is one) and
    // the result.
    [](const ::testing::TestParamInfo<SignatureCase>& info) {
      const Bytes& f = info.param.file;
      bool has_prefix = !f.empty() && f[0] == 0x65;
      // Clamped so that the iterators stay inside short files: a lone 0x65 gives start 1 and an
      // empty signature.
      size_t start = has_prefix ? std::min<size_t>(3, f.size()) : 0;
      std::string signature(f.begin() + start, f.begin() + std::min(f.size(), start + 8));
      // Test names must be unique within the suite; "crc_" keeps the prefixed "____12.0" apart
      // from the plain one.
      return std::string(has_prefix ? "crc_" : "") + test::param_name(signature) +
             (info.param.expected == RC_PASS ? "_accepted" : "_refused");
    });

TEST_F(LoadFixture, EmptyFileLoadsZeroBytes) {
  EXPECT_EQ(load({}), RC_WRONG_FILE_TYPE);
  // The output is compared whole, so the signature refusal itself must print nothing.
  EXPECT_EQ(h.output(), "   Loading file... 0 bytes loaded.\n");
}

TEST_F(LoadFixture, WrongSignatureAfterGoodCrcStillWarns) {
  // The CRC is checked before the signature, so a file of the wrong type still gets both messages.
  Bytes body = concat(sig("____11.0"), kProgram);
  EXPECT_EQ(load(prefixed(body)), RC_WRONG_FILE_TYPE);
  EXPECT_NE(h.output().find(" CRC passed. "), std::string::npos);
  EXPECT_NE(h.output().find("WARNING"), std::string::npos);
  EXPECT_TRUE(h.ports.log.empty());
}

TEST_F(LoadFixture, BuiltinModeOpensNoFile) {
  Bytes image = prefixed(concat(sig("____12.0"), kProgram));
  h.ctx.run.builtin_mode = true;
  // The context gets a bare pointer into image, which therefore has to outlive the play.
  h.ctx.board.builtin_image = image.data();
  h.ctx.interp.image_size = static_cast<uint32_t>(image.size());
  EXPECT_EQ(load_and_play(h.ctx, "id"), RC_PASS);
  // 58 characters: 18 for the first line with its newline, 40 for the second up to the space after
  // the dots.
  EXPECT_EQ(h.output().substr(0, 58), "   [Built-in QBX]\n   Calculating CRC of QBX input data... ");
  // The built-in bytes stay with the caller, so they must not be marked as owned.
  EXPECT_EQ(h.ctx.interp.program_bytes_owned, 0);
}

}  // namespace
}  // namespace qbx
