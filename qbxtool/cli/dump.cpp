// qbxtool dump: the command around the listing of inspect/dump_listing.cpp.
#include <cstdio>
#include <string>
#include <vector>

#include "format/source_map.h"
#include "qbxtool/cli/commands.h"
#include "qbxtool/inspect/dump.h"
#include "qbxtool/inspect/oracle_play.h"

namespace qbxtool {
namespace {

// The map beside the file, when it is the map of this image.
bool read_own_source_map(const std::string& file, const std::vector<uint8_t>& image, qbxfmt::SourceMap* map,
                         std::string* path) {
  *path = qbxfmt::source_map_path(file);
  std::FILE* f = std::fopen(path->c_str(), "rb");
  if (!f) return false;
  std::string error;
  const bool ok = qbxfmt::read_source_map(f, map, &error);
  std::fclose(f);
  return ok && map->image_size == image.size() &&
         map->image_crc == qbxfmt::source_map_crc(image.data(), image.size());
}

struct Options {
  std::string file;
  DumpOptions dump;
};

std::string take_json(Options& o, const std::string&) {
  o.dump.json = true;
  return {};
}

const Syntax<Options> SYNTAX = {
    {
        {"--json", nullptr, nullptr, take_json, "the same as one JSON document"},
    },
    take_qbx_file<&Options::file>,
    "unknown option %s",
    /*dash_dash=*/false,
    /*dash_is_word=*/false,
    /*column=*/11,
};

int run_dump(const std::vector<std::string>& args) {
  Options o;
  if (const int rc = read_args(dump_command, SYNTAX, args, &o)) return rc;
  if (o.file.empty()) return usage_error(dump_command, "no QBX file given");
  const std::string& file = o.file;
  DumpOptions& opt = o.dump;
  std::vector<uint8_t> image;
  std::string error;
  if (!read_qbx_file(file, &image, &error)) {
    std::fprintf(stderr, "qbxtool dump: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  qbxfmt::SourceMap map;
  if (read_own_source_map(file, image, &map, &opt.source_map_file)) opt.source_map = &map;
  // Every piece of the listing goes out through here, as it is made; a
  // lost write shows when qbxtool closes standard output.
  const DumpSink out = [](const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); };
  // The document is built here from known shapes; a library exception
  // would be a fault of this code, reported rather than let out.
  try {
    return dump_listing(file, image, opt, out).to_end ? EXIT_OK : EXIT_FAILED;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qbxtool dump: %s: internal error: %s\n", file.c_str(), e.what());
    return EXIT_FAILED;
  }
}

std::string help() {
  return
    "usage: qbxtool dump [--json] FILE.qbx\n"
    "\n"
    "Lists FILE.qbx as qbxplay reads it: the frame (CRC prefix, stored and computed\n"
    "CRC, signature), the compression byte, then one line per instruction with its\n"
    "byte offset, name and operands, in the order qbxplay carries them out while it\n"
    "plays the file with every check passing (no port is touched). Scans show each\n"
    "field's tag, offset, form (plain, runs of 00 or FF, fill and bitmap, nibble\n"
    "pattern, reuse, escape) and value in SVF hex (most significant bit first, the\n"
    "last bit shifted at the left). Loop bodies are listed per iteration (counted\n"
    "from 1) with escaped data and shift steps applied, repeat bodies per attempt.\n"
    "Then the texts, a summary and the end: OP_END_PROGRAM, or the byte where\n"
    "qbxplay stops a damaged file and why, in qbxplay's words. Last, the outcome of\n"
    "that play.\n"
    "\n" +
    option_help(SYNTAX) +
    "\n"
    "The listing is written as it is made. It is cut short after 5000000\n"
    "instructions (counting one more per 256 bits of a field and per 256 bytes of a\n"
    "body replayed), the JSON document, which is held whole, after 100000.\n"
    "\n"
    "Example: qbxtool dump examples/osprey_walk.qbx\n"
    "\n"
    "Exit status: 0 listed to OP_END_PROGRAM, 1 damaged, unreadable, cut short or\n"
    "not written whole, 2 bad usage.\n";
}

}  // namespace

const Command dump_command = {
    "dump", "list a QBX file instruction by instruction",
    help,
    [] { return option_texts(SYNTAX); },
    run_dump};

}  // namespace qbxtool
