#include "app/id_database.h"

#include <cstring>

namespace qbx {
namespace {

struct IdTexts {
  char a[9];
  char b[9];
};

IdTexts id_texts(const IdResults& id) {
  IdTexts t;
  std::snprintf(t.a, sizeof t.a, "%08lX", static_cast<unsigned long>(id.id_results[0]));
  std::snprintf(t.b, sizeof t.b, "%08lX", static_cast<unsigned long>(id.id_results[1]));
  return t;
}

// Takes one field starting at pos: skips the leading characters in skip,
// then runs to the first character in stop. Moves pos past the character
// that ended the field. A field that would begin at the end is missing.
bool in_set(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

bool take_field(const std::string& line, size_t& pos, const char* skip, const char* stop,
                std::string& field) {
  while (pos < line.size() && in_set(skip, line[pos])) ++pos;
  if (pos >= line.size()) return false;
  size_t end = pos;
  while (end < line.size() && !in_set(stop, line[end])) ++end;
  field.assign(line, pos, end - pos);
  pos = end < line.size() ? end + 1 : end;
  return true;
}

bool field_is(const IdLineFields& f, int i, const char* text) {
  return f.present[i] && f.field[i] == text;
}

void show(Context& ctx, const std::string& key, const std::string& text) {
  std::fprintf(ctx.out, "  %s\n", text.c_str());
  if (ctx.record) ctx.record->id.entries.push_back(IdEntry{key, text});
}

// Applies the first rule that matches one database line.
void apply_rules(Context& ctx, const IdLineFields& f, const IdTexts& t, int& set_state,
                 bool& a_shown, bool& b_shown) {
  if (set_state == ID_SET_SEARCHING && field_is(f, 0, t.a) && field_is(f, 1, t.b) && f.present[2]) {
    show(ctx, f.field[0] + "." + f.field[1], f.field[2]);
    set_state = ID_SET_SINGLES;
  } else if (set_state == ID_SET_SINGLES && !a_shown && field_is(f, 0, t.a) && f.present[1]) {
    show(ctx, f.field[0], f.field[1]);
    a_shown = true;
  } else if ((set_state == ID_SET_SINGLES || set_state == ID_SET_B_ONLY) && !b_shown &&
             field_is(f, 0, t.b) && f.present[1]) {
    show(ctx, f.field[0], f.field[1]);
    b_shown = true;
  }
}

}  // namespace

bool read_id_line(std::FILE* db, std::string& line) {
  line.clear();
  int c = 0;
  while (line.size() < ID_LINE_PIECE && (c = std::getc(db)) != EOF) {
    if (c == '\r') {
      int next = std::getc(db);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        std::ungetc(next, db);
      }
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (line.empty()) return false;
  // A NUL ends the text of the line, as it ends a C string.
  size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  return true;
}

bool id_line_ignored(const std::string& line) {
  return line.size() <= ID_SHORT_LINE || line.compare(0, 2, "//") == 0;
}

IdLineFields split_id_line(const std::string& line) {
  IdLineFields f;
  size_t pos = 0;
  f.present[0] = take_field(line, pos, ".:\n", ".:\n", f.field[0]);
  if (!f.present[0]) return f;
  f.present[1] = take_field(line, pos, ":\n", ":\n", f.field[1]);
  if (!f.present[1]) return f;
  f.present[2] = take_field(line, pos, "\n", "\n", f.field[2]);
  return f;
}

int lookup_id_database(Context& ctx, std::FILE* db) {
  std::fputs("\n", ctx.out);
  const IdTexts t = id_texts(ctx.id);
  int set_state = ID_SET_SEARCHING;
  if (ctx.id.id_results[1] == 0xFFFFFFFF) set_state = ID_SET_SINGLES;
  if (ctx.id.id_results[0] == 0) set_state = ID_SET_B_ONLY;
  bool a_shown = false, b_shown = false;
  std::string line;
  for (int reads = 0; reads < ID_MAX_READS && read_id_line(db, line); ++reads) {
    if (id_line_ignored(line)) continue;
    apply_rules(ctx, split_id_line(line), t, set_state, a_shown, b_shown);
  }
  // A database that cannot be read is treated as one that is not there.
  if (std::ferror(db)) set_state = ID_SET_SEARCHING;
  return set_state;
}

}  // namespace qbx
