// Example programming files for the simulated boards' PLDs: update, loop,
// repeat and read-modify-write programs built from the family table and the
// factory designs.
#pragma once

#include <string>
#include <vector>

#include "format/qbx_writer.h"

namespace qbxgen {
using namespace qbxfmt;

struct ExampleFile {
  std::string name;  // file name, e.g. heron_pld_b_v2.qbx
  Bytes bytes;
};

std::vector<ExampleFile> build_examples();

}  // namespace qbxgen
