// Runs one input through qbxtool's readers the way the tool fuzzer does
// (dump with its listing and oracle play, decompile to SVF, estimate on one
// board), bounded like the play target: each play by the same budget of
// port accesses, the listing by a budget of its own. A kept finding replays
// in the test suite exactly as it ran under the fuzzer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/play_harness.h"
#include "image/loader.h"
#include "qbxtool/dump.h"
#include "qbxtool/oracle_play.h"
#include "qbxtool/svf_writer.h"
#include "qbxtool/tap_recorder.h"

namespace qbx::fuzz {

constexpr uint64_t LISTING_BUDGET = 20000;  // listed instructions per input

struct ToolOutcome {
  bool dumped_to_end = false;       // the listing reached OP_END_PROGRAM
  std::string end;                  // the listing's end record, as JSON
  ResultCode decompile_play = RC_PASS;
  bool decompile_refused = false;
  size_t svf_bytes = 0;
  ResultCode estimate_play = RC_PASS;
};

inline ToolOutcome run_tools(const uint8_t* data, size_t size) {
  ToolOutcome out;
  // The tools read files through the loader's limit; larger ones are refused.
  if (size > MAX_IMAGE_BYTES) return out;
  const std::vector<uint8_t> image(data, data + size);

  qbxtool::DumpOptions d;
  // The listing's own oracle play is the decompile play below without its
  // recorder; once is enough.
  d.play = false;
  d.listing_budget = LISTING_BUDGET;
  const nlohmann::ordered_json doc = qbxtool::dump_document("fuzz.qbx", image, d);
  const std::string text = qbxtool::dump_text(doc);
  const std::string json = doc.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  out.dumped_to_end = doc["end"].contains("end_program_at");
  out.end = doc["end"].dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  (void)text;
  (void)json;

  qbxtool::TapRecorder rec;
  qbxtool::OracleOptions o;
  o.observer = &rec;
  o.access_budget = PORT_BUDGET;
  out.decompile_play = qbxtool::oracle_play(image, 0x18, o).rc;
  rec.finish();
  out.decompile_refused = rec.refused();
  out.svf_bytes = qbxtool::write_svf(rec.ops(), {"fuzz"}).size();

  qbxtool::OracleOptions e;
  e.access_budget = PORT_BUDGET;
  out.estimate_play = qbxtool::oracle_play(image, setup_for(data, size).board, e).rc;
  return out;
}

}  // namespace qbx::fuzz
