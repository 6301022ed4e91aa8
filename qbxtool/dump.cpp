// qbxtool dump: the command around the listing of dump_listing.cpp.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "format/source_map.h"
#include "qbxtool/commands.h"
#include "qbxtool/dump.h"
#include "qbxtool/oracle_play.h"

namespace qbxtool {
namespace {

using json = nlohmann::ordered_json;

// Adds to each instruction of list the SVF statement it was compiled from;
// iteration: of the loop around it (from 1), 0 outside loops.
void add_svf_lines(json& list, const qbxfmt::SourceMap& map, uint16_t iteration) {
  // Works on the JSON objects in place. An instruction the map has no entry for gets no "svf"
  // member and keeps the rest of its object as it was.
  for (json& ins : list) {
    if (const qbxfmt::SourceMapEntry* e = source_map_find(map, ins["offset"].get<uint32_t>(), iteration)) {
      ins["svf"] = {{"line", e->line}, {"statement", e->keyword}};
    }
    if (!ins.contains("iterations")) continue;
    // Raised before use, so the first body is looked up as iteration 1 and a loop of three as 1,
    // 2, 3; 0 would mean code outside a loop.
    uint16_t k = 0;
    for (json& it : ins["iterations"]) add_svf_lines(it["instructions"], map, ++k);
  }
}

// The map beside the file, when it is the map of this image.
void add_source_map(json& doc, const std::string& file, const std::vector<uint8_t>& image) {
  const std::string path = qbxfmt::source_map_path(file);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // The map is optional: without one the document stays as it is and the dump goes on.
  if (!f) return;
  qbxfmt::SourceMap map;
  std::string error;
  const bool ok = qbxfmt::read_source_map(f, &map, &error);
  // Closed before the result is looked at, so the early return below leaves no open file behind.
  std::fclose(f);
  // Offsets mean something only in the image they were made for, so size and CRC must both agree;
  // the size goes first and spares the CRC when it differs. The last test matters because indexing
  // a missing "instructions" below would add a null member to the document.
  if (!ok || map.image_size != image.size() ||
      map.image_crc != qbxfmt::source_map_crc(image.data(), image.size()) || !doc.contains("instructions")) {
    return;
  }
  doc["source_map"] = {{"file", path}, {"svf", map.svf}};
  add_svf_lines(doc["instructions"], map, 0);
}

int run_dump(const std::vector<std::string>& args) {
  bool as_json = false;
  std::string file;
  for (const std::string& a : args) {
    if (a == "--json") {
      as_json = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage_error(dump_command, "unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      return usage_error(dump_command, "one QBX file at a time");
    }
  }
  // Reached with file still empty when no name was given, and also when the one argument was an
  // empty string.
  if (file.empty()) return usage_error(dump_command, "no QBX file given");
  std::vector<uint8_t> image;
  std::string error;
  if (!read_qbx_file(file, &image, &error)) {
    std::fprintf(stderr, "qbxtool dump: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  // The document is built here from known shapes; a library exception
  // would be a fault of this code, reported rather than let out.
  try {
    DumpOptions opt;
    json doc = dump_document(file, image, opt);
    // Has to come before the document is turned into text, or the statements would be missing from
    // the output.
    add_source_map(doc, file, image);
    // With the replace handler, bytes that are not valid UTF-8, as a file name can hold, come out
    // as a replacement character; the default handler would throw.
    const std::string text =
        as_json ? doc.dump(2, ' ', true, json::error_handler_t::replace) + "\n" : dump_text(doc);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The status follows the document's end, so a damaged file still has its listing printed and
    // then returns EXIT_FAILED.
    return doc["end"].contains("end_program_at") ? EXIT_OK : EXIT_FAILED;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qbxtool dump: %s: internal error: %s\n", file.c_str(), e.what());
    return EXIT_FAILED;
  }
}

}  // namespace

const Command dump_command = {
    "dump", "list a QBX file instruction by instruction",
    "usage: qbxtool dump [--json] FILE.qbx\n"
    "\n"
    "Lists FILE.qbx as qbxplay reads it: the frame (CRC prefix, stored and computed\n"
    "CRC, signature), the compression byte, then one line per instruction with its\n"
    "byte offset, name and operands. Scans show each field's tag, offset, form\n"
    "(plain, runs of 00 or FF, fill and bitmap, nibble pattern, reuse, escape) and\n"
    "value in SVF hex (most significant bit first, the last bit shifted at the\n"
    "left). Loop bodies are listed per iteration with escaped data and shift steps\n"
    "applied; a repeat's body once. Then the texts, a summary and the end. A\n"
    "damaged file is listed up to the byte where qbxplay stops. Last, the outcome\n"
    "of qbxplay playing it with every check passing. No port is touched.\n"
    "\n"
    "  --json   the same as one JSON document\n"
    "\n"
    "Example: qbxtool dump examples/osprey_walk.qbx\n"
    "\n"
    "Exit status: 0 listed to OP_END_PROGRAM, 1 damaged, unreadable or cut short\n"
    "(a listing past 5000000 instructions), 2 bad usage.\n",
    run_dump};

}  // namespace qbxtool
