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

// One update per board for the fleet tests: the PLD nearest TDO of each
// board's chain gets a design of its own and the USERCODE 0x5D0300nn, so a
// second play stops at the USERCODE check.
std::vector<ExampleFile> build_fleet_updates();

}  // namespace qbxgen
