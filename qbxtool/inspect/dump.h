// The listing of `qbxtool dump`, for the command and for the fuzzer and
// tests that run it in-process. The listing is what the player itself reads
// while it plays the file on the oracle board (oracle_play.h): one line per
// instruction as the play comes to it, loop bodies per iteration and repeat
// bodies per attempt, with the player's own words where it stops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/source_map.h"

namespace qbxtool {

// Listed instructions (plus one per 256 field bits, and one per 256 bytes
// of a body replayed) after which the listing is cut short: a short file
// can loop over long scans for ever. The text is written as it is made;
// the JSON document is held whole until its end, so it has a lower limit.
constexpr uint64_t TEXT_LISTING_BUDGET = 5000000;
constexpr uint64_t JSON_LISTING_BUDGET = 100000;

struct DumpOptions {
  bool json = false;
  uint64_t access_budget = 0;   // of the play (0: none)
  uint64_t listing_budget = 0;  // 0: the limit of the form above
  // The source map of the image (its SVF lines beside the instructions),
  // and the file it was read from; null: none.
  const qbxfmt::SourceMap* source_map = nullptr;
  std::string source_map_file;
};

struct DumpResult {
  bool to_end = false;   // the play read the file to OP_END_PROGRAM and passed
  std::string end;       // the end record, as one line of JSON
};

// Receives the listing piece by piece, in order.
using DumpSink = std::function<void(const std::string&)>;

DumpResult dump_listing(const std::string& name, const std::vector<uint8_t>& image, const DumpOptions& options,
                        const DumpSink& out);

}  // namespace qbxtool
