// Runs the identification database lookup over arbitrary text the way the
// database fuzzer does, so that a kept finding replays in the test suite
// exactly as it ran under the fuzzer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/id_database.h"
#include "common/context.h"

namespace qbx::fuzz {

// The board's identifiers for one input, chosen by its length: a pair, a
// single PLD (second value unread) or a pair whose first value is 0. The
// values are the ones the seed databases carry.
inline void set_ids_for(IdResults& id, size_t size) {
  switch (size % 3) {
    case 0: id.id_results[0] = 0x0A1B2C3D; id.id_results[1] = 0x4E5F6A7B; id.id_count = 2; break;
    case 1: id.id_results[0] = 0x0A1B2C3D; id.id_results[1] = 0xFFFFFFFF; id.id_count = 1; break;
    default: id.id_results[0] = 0; id.id_results[1] = 0x4E5F6A7B; id.id_count = 2; break;
  }
}

// Looks the text up as a qbxplay.id opened as a file; returns the final
// lookup state, or -1 when no stream could be made of the text.
inline int lookup_text(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer; one byte past an empty window reads as
  // the end of the file all the same.
  static char empty[1];
  void* buf = size ? const_cast<uint8_t*>(data) : static_cast<void*>(empty);
  std::FILE* db = fmemopen(buf, size ? size : 1, "r");
  if (!db) return -1;
  if (size == 0) std::fgetc(db);

  std::FILE* out = std::fopen("/dev/null", "w");
  if (!out) {
    std::fclose(db);
    return -1;
  }
  Context ctx;
  ctx.out = out;
  set_ids_for(ctx.id, size);
  int state = lookup_id_database(ctx, db);
  std::fclose(db);
  std::fclose(out);
  return state;
}

inline bool is_lookup_state(int s) {
  return s == ID_SET_SEARCHING || s == ID_SET_SINGLES || s == ID_SET_B_ONLY;
}

}  // namespace qbx::fuzz
