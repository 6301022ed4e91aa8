/*
 * Writes, reads and searches the text file that ties byte offsets in an image to lines of an SVF
 * file. A three-line head is followed by one record per line; read_head and parse_entry check
 * these for both readers. source_map_find searches a loaded, sorted map, while source_map_lookup
 * scans the file without storing all its entries. Both prefer a record of the iteration asked for
 * and fall back to one without an iteration. Only source_map_lookup compares the image size and
 * CRC in the head with the caller's.
 */
#include "format/source_map.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "format/crc.h"

namespace qbxfmt {
namespace {

constexpr const char* MAGIC = "qbx source map 1";

// Iteration 0, meaning none, sorts ahead of the numbered iterations at the same offset.
bool before(const SourceMapEntry& a, const SourceMapEntry& b) {
  return a.offset != b.offset ? a.offset < b.offset : a.iteration < b.iteration;
}

bool read_line(std::FILE* f, std::string* line) {
  line->clear();
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  // A last line without a line break still counts, and so does an empty line that has one.
  return c != EOF || !line->empty();
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) w.push_back(line.substr(start, i - start));
  }
  return w;
}

bool number(const std::string& s, uint64_t max, uint64_t* v) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t r = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying, which needs max to be at least 9. With max 65535 and
    // r 6553, a digit 5 passes, as 6553 is the limit, but a 6 lowers the limit to 6552 and is
    // refused.
    if (r > (max - d) / 10) return false;
    r = r * 10 + d;
  }
  *v = r;
  return true;
}

bool parse_image_line(const std::string& line, uint32_t* size, uint16_t* crc) {
  unsigned long s = 0;
  unsigned c = 0;
  char tail = 0;
  // Exactly 2 conversions means the line ended after the CRC; one more character, even a carriage
  // return, fills tail and makes it 3.
  if (std::sscanf(line.c_str(), "image %lu bytes, crc 0x%4x%c", &s, &c, &tail) != 2) return false;
  if (s > UINT32_MAX || c > 0xFFFF) return false;
  *size = static_cast<uint32_t>(s);
  *crc = static_cast<uint16_t>(c);
  return true;
}

bool parse_entry(const std::string& line, SourceMapEntry* e) {
  const std::vector<std::string> w = words(line);
  // Four words make a plain record; the check adds four more: from, length, TDO and mask.
  if (w.size() != 4 && w.size() != 8) return false;
  uint64_t offset, iteration = 0, at;
  if (!number(w[0], UINT32_MAX, &offset) || !number(w[2], UINT64_MAX, &at)) return false;
  // A dash leaves the iteration at 0. A written 0 is refused, so "no iteration" has one spelling.
  if (w[1] != "-" && (!number(w[1], 0xFFFF, &iteration) || iteration == 0)) return false;
  e->offset = static_cast<uint32_t>(offset);
  e->iteration = static_cast<uint16_t>(iteration);
  e->line = at;
  e->keyword = w[3];
  e->has_check = w.size() == 8;
  e->from = 0;
  // source_map_lookup reuses one entry for many lines, so bits of an earlier record must not
  // linger.
  e->tdo = e->mask = Bits{};
  if (!e->has_check) return true;
  uint64_t from, length;
  if (!number(w[4], UINT32_MAX, &from) || !number(w[5], 0xFFFF, &length)) return false;
  e->from = static_cast<uint32_t>(from);
  const uint32_t n = static_cast<uint32_t>(length);
  return bits_from_svf_hex(w[6], n, &e->tdo) && bits_from_svf_hex(w[7], n, &e->mask);
}

// The three lines before the entries.
bool read_head(std::FILE* f, SourceMap* map, std::string* error) {
  std::string line;
  if (!read_line(f, &line) || line != MAGIC) {
    *error = "not a QBX source map of this version (the first line is not \"" + std::string(MAGIC) + "\")";
    return false;
  }
  if (!read_line(f, &line) || !parse_image_line(line, &map->image_size, &map->image_crc)) {
    *error = "the second line does not name the image (\"image SIZE bytes, crc 0xCCCC\")";
    return false;
  }
  if (!read_line(f, &line) || line.compare(0, 4, "svf ") != 0) {
    *error = "the third line does not name the SVF file (\"svf PATH\")";
    return false;
  }
  // Takes the rest of the line whole, so a path with spaces survives.
  map->svf = line.substr(4);
  return true;
}

}  // namespace

uint16_t source_map_crc(const uint8_t* image, size_t size) { return crc16(image, size); }

std::string source_map_path(const std::string& qbx_path) { return qbx_path + ".map"; }

std::string source_map_head(uint32_t image_size, uint16_t image_crc, const std::string& svf_path) {
  std::string out = std::string(MAGIC) + "\n";
  char head[64];
  std::snprintf(head, sizeof head, "image %" PRIu32 " bytes, crc 0x%04X\n", image_size,
                static_cast<unsigned>(image_crc));
  out += head;
  // One line per record: a line break in the name would end it.
  std::string svf = svf_path;
  for (char& c : svf) {
    if (c == '\n' || c == '\r') c = '?';
  }
  out += "svf " + svf + "\n";
  return out;
}

namespace {

// A map has a line per instruction: its numbers are put in place without a
// string of their own.
void append_number(std::string* out, uint64_t v) {
  // 20 digits hold the largest 64-bit value; to_chars adds no terminator, so the end comes from
  // its result.
  char b[20];
  out->append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

}  // namespace

// The keyword must be a single non-empty word, or parse_entry would count the wrong number of
// words.
void append_source_map_entry(std::string* out, const SourceMapEntry& e) {
  append_number(out, e.offset);
  if (e.iteration) {
    *out += ' ';
    append_number(out, e.iteration);
    *out += ' ';
  } else {
    *out += " - ";
  }
  append_number(out, e.line);
  *out += ' ';
  *out += e.keyword;
  if (e.has_check) {
    *out += ' ';
    append_number(out, e.from);
    *out += ' ';
    // One length serves both bit strings when read back, so the mask must be as long as the TDO.
    append_number(out, e.tdo.length);
    *out += ' ';
    *out += bits_to_svf_hex(e.tdo);
    *out += ' ';
    *out += bits_to_svf_hex(e.mask);
  }
  *out += '\n';
}

std::string write_source_map(const SourceMap& map) {
  std::string out = source_map_head(map.image_size, map.image_crc, map.svf);
  for (const SourceMapEntry& e : map.entries) append_source_map_entry(&out, e);
  return out;
}

bool read_source_map(std::FILE* f, SourceMap* map, std::string* error) {
  *map = SourceMap{};
  if (!read_head(f, map, error)) return false;
  std::string line;
  // Counting starts at 4 because the head took three lines. An empty line is an error here.
  for (uint64_t n = 4; read_line(f, &line); ++n) {
    SourceMapEntry e;
    if (!parse_entry(line, &e)) {
      *error = "line " + std::to_string(n) + " is no instruction record";
      return false;
    }
    map->entries.push_back(std::move(e));
  }
  // The binary searches in source_map_find rely on this order, so a map filled by other means must
  // be sorted alike. Being stable, the sort keeps duplicates in file order and the first one is
  // found.
  std::stable_sort(map->entries.begin(), map->entries.end(), before);
  return true;
}

const SourceMapEntry* source_map_find(const SourceMap& map, uint32_t offset, uint16_t iteration) {
  SourceMapEntry key;
  key.offset = offset;
  key.iteration = iteration;
  const auto it = std::lower_bound(map.entries.begin(), map.entries.end(), key, before);
  if (it != map.entries.end() && it->offset == offset && it->iteration == iteration) return &*it;
  // With records for offset 40 at iteration 1 and at none, asking for iteration 3 ends up with the
  // latter.
  key.iteration = 0;
  const auto any = std::lower_bound(map.entries.begin(), map.entries.end(), key, before);
  return any != map.entries.end() && any->offset == offset && any->iteration == 0 ? &*any : nullptr;
}

bool source_map_lookup(const std::string& path, uint32_t image_size, uint16_t image_crc, uint32_t offset,
                       uint16_t iteration, SourceMapEntry* entry, std::string* svf) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  SourceMap head;
  std::string error, line;
  bool found = false, any = false;
  if (read_head(f, &head, &error) && head.image_size == image_size && head.image_crc == image_crc) {
    // Records are whole words: skip a line by its offset before parsing it.
    const std::string want = std::to_string(offset) + ' ';
    SourceMapEntry e;
    while (!found && read_line(f, &line)) {
      // The space at the end of want keeps offset 12 from matching a line for 120. Matching lines
      // that do not parse are skipped, unlike in read_source_map.
      if (line.compare(0, want.size(), want) != 0 || !parse_entry(line, &e)) continue;
      // The first record without an iteration is held as a fallback while the scan goes on; an
      // exact match replaces it and ends the loop, so the file need not be sorted.
      if (e.iteration == iteration || (e.iteration == 0 && !any)) {
        *entry = e;
        any = true;
        found = e.iteration == iteration;
      }
    }
    *svf = head.svf;
  }
  std::fclose(f);
  return any;
}

}  // namespace qbxfmt
