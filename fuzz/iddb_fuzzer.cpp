// libFuzzer target: arbitrary text read as the identification database.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/iddb_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int state = qbx::fuzz::lookup_text(data, size);
  if (!qbx::fuzz::is_lookup_state(state)) {
    std::fprintf(stderr, "lookup ended in state %d\n", state);
    std::abort();
  }
  // The split on its own, over the whole input as one line (NULs and all).
  qbx::IdLineFields f = qbx::split_id_line(std::string(reinterpret_cast<const char*>(data), size));
  for (int i = 0; i < 3; ++i) {
    if (f.present[i] && f.field[i].empty()) {
      std::fprintf(stderr, "field %d present but empty\n", i + 1);
      std::abort();
    }
  }
  return 0;
}
