// The hint a failed compare gives beyond the mismatch: TDO stuck at one
// level, or the expected data a few bits late or early.
#include <gtest/gtest.h>

#include <string>

#include "app/diagnostics.h"

namespace qbx {
namespace {

using qbxfmt::Bits;

Bits hex(const char* svf, uint32_t length) {
  Bits b;
  EXPECT_TRUE(qbxfmt::bits_from_svf_hex(svf, length, &b)) << svf;
  return b;
}

struct HintCase {
  const char* name;
  const char* expected;
  const char* read;
  const char* mask;
  uint32_t length;
  std::string hint;
};

TEST(CompareHint, NamesWhatTheReadDataSuggests) {
  const std::string stuck1 =
      "TDO read 1 on every bit: the chain may be open, the board unpowered, or the board type wrong";
  const HintCase cases[] = {
      {"stuck high", "12345678", "FFFFFFFF", "FFFFFFFF", 32, stuck1},
      {"stuck low", "12345678", "00000000", "0000FFFF", 32,
       "TDO read 0 on every bit: the chain may be open, the board unpowered, or the board type wrong"},
      // In SVF hex a later bit is a higher one: one place to the left.
      {"one bit later", "12345678", "2468ACF0", "FFFFFFFF", 32,
       "the data read is the expected data 1 bit later: the chain may be 1 bit longer than the file expects"},
      {"three bits later", "12345678", "91A2B3C0", "FFFFFFFF", 32,
       "the data read is the expected data 3 bits later: the chain may be 3 bits longer than the file expects"},
      {"two bits earlier", "12345678", "048D159E", "FFFFFFFF", 32,
       "the data read is the expected data 2 bits earlier: the chain may be 2 bits shorter than the file "
       "expects"},
      // Bits under a zero mask do not count against the match.
      {"one bit later, don't-care bits differ", "12345678", "2468ACF5", "FFFFFFF0", 32,
       "the data read is the expected data 1 bit later: the chain may be 1 bit longer than the file expects"},
      {"moved by five: too far for a hint", "12345678", "468ACF00", "FFFFFFFF", 32, ""},
      {"other data", "12345678", "12345679", "FFFFFFFF", 32, ""},
      // A constant expected value matches itself moved: no evidence.
      {"constant expected value", "0000FFFF", "0001FFFE", "0000FFFF", 32, ""},
      {"too few compared bits to tell", "12345678", "2468ACF0", "0000000F", 32, ""},
      {"one bit is no stuck line", "0", "1", "1", 1, ""},
  };
  for (const HintCase& c : cases) {
    EXPECT_EQ(compare_hint(hex(c.expected, c.length), hex(c.read, c.length), hex(c.mask, c.length)), c.hint)
        << c.name;
  }
}

}  // namespace
}  // namespace qbx
