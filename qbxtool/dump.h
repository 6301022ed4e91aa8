// The listing of `qbxtool dump` as one JSON document, for the command and
// for the fuzzer and tests that run it in-process.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qbxtool {

struct DumpOptions {
  bool play = true;             // add the outcome of an oracle play
  uint64_t access_budget = 0;   // of that play (0: none)
  // Size of the listing, in instructions plus one per 256 field bits, after
  // which it is cut short (a short file can loop over long scans for ever).
  uint64_t listing_budget = 5000000;
};

nlohmann::ordered_json dump_document(const std::string& name, const std::vector<uint8_t>& image,
                                     const DumpOptions& options);
std::string dump_text(const nlohmann::ordered_json& doc);

}  // namespace qbxtool
