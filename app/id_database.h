// The identification database qbxplay.id: line reading, the split of a line
// into its three fields, and the lookup that prints the version texts of the
// identifiers in ctx.id. Works on an already-open file, so it can be driven
// without files on disk.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "common/context.h"

namespace qbx {

constexpr size_t ID_LINE_PIECE = 299;  // characters per read; longer lines come in pieces
constexpr int ID_MAX_READS = 500;      // reads made of one database
constexpr size_t ID_SHORT_LINE = 8;    // lines this long or shorter (newline counted) are ignored

// Lookup state: what the database may still show.
constexpr int ID_SET_SEARCHING = 0;  // the pair line is being looked for
constexpr int ID_SET_SINGLES = 1;    // individual lines may be shown
constexpr int ID_SET_B_ONLY = 2;     // only B is looked up (A is 0)

struct IdLineFields {
  std::string field[3];
  bool present[3] = {false, false, false};
};

// Reads one piece of at most ID_LINE_PIECE characters, up to and including a
// newline; a CR before the newline is dropped, as text mode does. Returns
// false at the end of the file (nothing read).
bool read_id_line(std::FILE* db, std::string& line);

// True for lines the lookup passes over: short ones and "//" notes.
bool id_line_ignored(const std::string& line);

// Splits a line into identifier, second identifier or text, and text.
IdLineFields split_id_line(const std::string& line);

// Prints "\n" and the texts the database holds for ctx.id; returns the final
// lookup state (ID_SET_SEARCHING when the board's set was not found or the
// file could not be read).
int lookup_id_database(Context& ctx, std::FILE* db);

}  // namespace qbx
