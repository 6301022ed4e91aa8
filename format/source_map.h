// The source map of a compiled QBX file: which SVF statement each
// instruction comes from. `qbxtool compile` writes it beside its output as
// OUT.qbx.map; qbxplay reads it when a play fails, to name the SVF line and
// show the statement's own TDO and MASK, and `qbxtool dump` to show the
// line beside each instruction. A map belongs to one image: it names the
// image's size and CRC, and a map that names others is ignored.
//
// The text, one record a line:
//   qbx source map 1
//   image SIZE bytes, crc 0xCCCC        (CRC-16 of format/crc.h over the whole file)
//   svf PATH                            (as compile was given it)
//   OFFSET ITERATION LINE KEYWORD [FROM LENGTH TDO MASK]
// OFFSET is the instruction's opcode as an image offset; ITERATION is "-"
// for an instruction outside the loops the compiler made (or the same in
// every iteration), else the iteration counted from 1. A scan that checks
// TDO adds FROM, the statement's first bit this instruction shifts (not 0
// only for the pieces of a long data shift), LENGTH, the bits it shifts,
// and the statement's TDO and MASK over those bits in SVF hex, as the SVF
// file writes them (not masked).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/tap_ops.h"

namespace qbxfmt {

struct SourceMapEntry {
  uint32_t offset = 0;
  uint16_t iteration = 0;  // 0: any; else from 1
  uint64_t line = 0;       // SVF line, from 1
  std::string keyword;     // "SDR", "RUNTEST", ...
  bool has_check = false;
  uint32_t from = 0;
  Bits tdo, mask;  // of equal length
};

struct SourceMap {
  uint32_t image_size = 0;
  uint16_t image_crc = 0;
  std::string svf;
  std::vector<SourceMapEntry> entries;
};

// The CRC a map names for an image.
uint16_t source_map_crc(const uint8_t* image, size_t size);
// The map file of a QBX file: its name with ".map" added.
std::string source_map_path(const std::string& qbx_path);

std::string write_source_map(const SourceMap& map);
// The same in parts, for a writer that makes its entries one at a time: the
// three lines before the entries, and one entry's line.
std::string source_map_head(uint32_t image_size, uint16_t image_crc, const std::string& svf_path);
void append_source_map_entry(std::string* out, const SourceMapEntry& e);

// Reads a whole map, its entries sorted by offset and iteration. False
// with *error when it is no map of this version.
bool read_source_map(std::FILE* f, SourceMap* map, std::string* error);

// The entry of the instruction at offset in the given iteration (from 1,
// or 0 outside loops): the one of that iteration, else the one for any; null
// when the map has none. The entries must be sorted (as read_source_map
// leaves them).
const SourceMapEntry* source_map_find(const SourceMap& map, uint32_t offset, uint16_t iteration);

// Reads the map at path when it belongs to the image of that size and CRC
// and finds the instruction in it, without holding more than one record:
// for the failure path of the player. False when there is no such map or
// no such entry.
bool source_map_lookup(const std::string& path, uint32_t image_size, uint16_t image_crc, uint32_t offset,
                       uint16_t iteration, SourceMapEntry* entry, std::string* svf);

}  // namespace qbxfmt
