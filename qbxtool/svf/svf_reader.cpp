#include "qbxtool/svf/svf_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace qbxtool {
namespace {

using qbxfmt::Bits;
using qbxfmt::Tap;
using qbxfmt::TapOp;

constexpr size_t EXCERPT_MAX = 72;
constexpr size_t WORD_MAX = 256;  // a word longer than this is no keyword, number or state

struct Token {
  bool paren = false;     // a parenthesised group (white space and comments left out)
  size_t from = 0;        // its text in the statement's
  size_t size = 0;
  std::string_view text;  // once the statement has ended
  SvfPosition pos;
};

// The tokens of the statement being read, their texts one after the other
// in one string. Both stay from one statement to the next, so that a
// statement costs no allocation once the file is under way; the room of a
// long statement is given back.
class TokenList {
 public:
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Token& operator[](size_t i) { return items_[i]; }
  const Token& operator[](size_t i) const { return items_[i]; }
  Token& back() { return items_[n_ - 1]; }
  const Token& back() const { return items_[n_ - 1]; }
  void push(bool paren, SvfPosition pos) {
    if (n_ == items_.size()) items_.emplace_back();
    Token& t = items_[n_++];
    t.paren = paren;
    t.from = chars_.size();
    t.size = 0;
    t.pos = pos;
  }
  // More text of the last token.
  void append(const char* text, size_t n) {
    chars_.append(text, n);
    items_[n_ - 1].size += n;
  }
  // The statement has ended: its tokens' texts can be read.
  void seal() {
    const std::string_view all = chars_;
    for (size_t i = 0; i < n_; ++i) items_[i].text = all.substr(items_[i].from, items_[i].size);
  }
  void clear() {
    give_back();
    n_ = 0;
    chars_.clear();
  }
  // The texts are read: a long statement's room goes back at once (the
  // texts are empty from here on).
  void give_back() {
    if (chars_.capacity() <= ROOM_KEPT) return;
    std::string().swap(chars_);
    for (size_t i = 0; i < n_; ++i) items_[i].text = {};
  }

 private:
  static constexpr size_t ROOM_KEPT = 1u << 16;
  std::vector<Token> items_;
  size_t n_ = 0;
  std::string chars_;
};

TapOp op_of(TapOp::Kind kind) {
  TapOp op;
  op.kind = kind;
  return op;
}

// The text of the statement being read, for messages: white space folded
// to one space (none inside parentheses), comments left out, and only as
// much as a message shows (one byte more, to know that it goes on).
class Excerpt {
 public:
  bool space = false;  // white space came after the last byte added

  void clear() { size_ = 0; }
  void set(std::string_view s) { size_ = std::min(s.size(), sizeof text_); s.copy(text_, size_); }
  void add(char c) {
    if (size_ > EXCERPT_MAX) return;
    if (space && size_) text_[size_++] = ' ';
    space = false;
    if (size_ <= EXCERPT_MAX) text_[size_++] = c;
  }
  void add(const char* text, size_t n) {
    if (size_ > EXCERPT_MAX) return;
    if (space && size_) text_[size_++] = ' ';
    space = false;
    n = std::min(n, EXCERPT_MAX + 1 - size_);
    std::memcpy(text_ + size_, text, n);
    size_ += n;
  }
  // As a message shows it: shortened with "..." when it goes on.
  void shown(std::string* out) const {
    if (size_ > EXCERPT_MAX) {
      out->assign(text_, EXCERPT_MAX - 3);
      *out += "...";
    } else {
      out->assign(text_, size_);
    }
  }

 private:
  char text_[EXCERPT_MAX + 1];
  size_t size_ = 0;
};

// What SDR, SIR, HDR, HIR, TDR and TIR each remember from their previous
// statement. The TDI in force is the one of the operation handed on, so
// that a scan is handed on without copying it; its other bit strings keep
// their room from one statement to the next.
struct Sticky {
  bool seen = false;
  uint32_t length = 0;
  Bits mask, smask;
  TapOp op;  // op.tdi: the TDI in force
};

enum class Mode { Normal, Word, Paren, Comment, Slash };

// What each byte is to the lexer (a table, not the locale's
// classification: the same in every locale, and quick). WORD: letters,
// digits and _ . + -; SPACE: white space within a line; PLAIN: what goes
// into a parenthesised group as it stands.
constexpr uint8_t WORD = 1, SPACE = 2, PLAIN = 4;
struct CharClasses {
  uint8_t of[256] = {};
  constexpr CharClasses() {
    for (int c = '0'; c <= '9'; ++c) of[c] |= WORD;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = of[c + 'a' - 'A'] = WORD;
    for (char c : {'_', '.', '+', '-'}) of[static_cast<unsigned char>(c)] = WORD;
    for (char c : {' ', '\t', '\f', '\v'}) of[static_cast<unsigned char>(c)] = SPACE;
    for (int c = 0x21; c < 0x7F; ++c) {
      if (c != ')' && c != '(' && c != '!' && c != '/' && c != ';') of[c] |= PLAIN;
    }
  }
};
constexpr CharClasses CHARS;

uint8_t class_of(char c) { return CHARS.of[static_cast<unsigned char>(c)]; }

// Whether all eight bytes of x are PLAIN, at once: none below 0x22 (the
// controls, white space and '!'), above 0x7E, or one of ( ) / ;.
bool all_plain(uint64_t x) {
  constexpr uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return (v - ONES) & ~v & HIGH; };
  const uint64_t below = (x - ONES * 0x22) & ~x & HIGH;
  const uint64_t above = ((x + ONES * (0x7F - 0x7E)) | x) & HIGH;
  const uint64_t paren = has_zero((x | ONES) ^ (ONES * ')'));  // ( or )
  return !(below | above | paren | has_zero(x ^ (ONES * '/')) | has_zero(x ^ (ONES * ';')));
}

// The end of the run of PLAIN bytes from data[i], eight at a time while
// they last.
size_t plain_end(const char* data, size_t i, size_t n) {
  uint64_t x;
  while (i + 8 <= n && (std::memcpy(&x, data + i, 8), all_plain(x))) i += 8;
  while (i < n && (class_of(data[i]) & PLAIN)) ++i;
  return i;
}
bool is_word_char(unsigned char c) { return CHARS.of[c] & WORD; }
bool is_space(unsigned char c) { return CHARS.of[c] & SPACE; }

char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether s is w (upper case) in any case.
bool is_word(std::string_view s, const char* w) {
  size_t i = 0;
  for (; i < s.size(); ++i) {
    if (w[i] == 0 || upper_char(s[i]) != w[i]) return false;
  }
  return w[i] == 0;
}

// A short, printable form of a token for messages.
std::string shown(const Token& t) {
  std::string s = t.paren ? "(" + std::string(t.text) + ")" : std::string(t.text);
  if (s.size() > 24) s = s.substr(0, 20) + "...";
  return "'" + s + "'";
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// length bits, all set (a mask of all cares), in the room b holds.
void all_ones(uint32_t length, Bits* b) {
  b->length = length;
  b->bytes.assign((length + 7) / 8, 0xFF);
  if (length % 8) b->bytes.back() = static_cast<uint8_t>(0xFF << (8 - length % 8));
}

enum class Command { SDR, SIR, HDR, HIR, TDR, TIR, ENDDR, ENDIR, RUNTEST, STATE, FREQUENCY, TRST, PIO, PIOMAP, NONE };

struct CommandName {
  const char* name;
  size_t size;
  Command command;
};

constexpr CommandName COMMANDS[] = {
    {"SDR", 3, Command::SDR},         {"SIR", 3, Command::SIR},     {"HDR", 3, Command::HDR},
    {"HIR", 3, Command::HIR},         {"TDR", 3, Command::TDR},     {"TIR", 3, Command::TIR},
    {"PIO", 3, Command::PIO},         {"TRST", 4, Command::TRST},   {"ENDDR", 5, Command::ENDDR},
    {"ENDIR", 5, Command::ENDIR},     {"STATE", 5, Command::STATE}, {"PIOMAP", 6, Command::PIOMAP},
    {"RUNTEST", 7, Command::RUNTEST}, {"FREQUENCY", 9, Command::FREQUENCY},
};

// The command a word names, in any case (NONE for none); the names are in
// order of length, so the search ends at the first longer one.
const CommandName& command_of(std::string_view w) {
  static constexpr CommandName NO_COMMAND = {"", 0, Command::NONE};
  for (const CommandName& c : COMMANDS) {
    if (c.size > w.size()) break;
    if (c.size == w.size() && is_word(w, c.name)) return c;
  }
  return NO_COMMAND;
}

}  // namespace

struct SvfReader::State {
  OpSink on_op;
  WarnSink warn;
  SvfLimits limits;
  SvfStats stats;

  bool failed = false;
  SvfMessage err;

  // Lexer.
  Mode mode = Mode::Normal;
  Mode after_comment = Mode::Normal;
  SvfPosition at;       // of the next byte
  bool prev_cr = false;
  size_t bom_matched = 0;  // bytes of a byte order mark read at the start
  SvfPosition slash_pos;
  TokenList tokens;
  SvfMessage where;
  size_t statement_bytes = 0;
  SvfPosition statement_pos;
  Excerpt excerpt;

  // SVF state.
  Sticky sdr, sir, hdr, hir, tdr, tir;
  Tap enddr = Tap::IDLE, endir = Tap::IDLE;
  Tap run_state = Tap::IDLE, run_end = Tap::IDLE;
  Tap tap = Tap::RESET;  // the player resets the chain before a program starts
  double frequency = 0;  // in force; 0 = none
  bool trst_absent = false;
  bool chain_used = false;  // an SIR, SDR, STATE or RUNTEST was read
  bool warned_maximum = false, warned_sck = false, warned_trst = false;
  // Kept from one statement to the next, so that reading one allocates
  // nothing once the file is under way; each operation is only ever of its
  // kind, and every field of that kind is set before it is handed on.
  std::vector<Tap> states;
  TapOp move_op = op_of(TapOp::Kind::Move), clocks_op = op_of(TapOp::Kind::Clocks),
        wait_op = op_of(TapOp::Kind::Wait);

  // ---- messages ----

  SvfMessage at_statement(std::string text) const {
    SvfMessage m{statement_pos, std::move(text), {}};
    excerpt.shown(&m.excerpt);
    return m;
  }
  bool fail(SvfPosition pos, std::string text) {
    if (failed) return false;
    failed = true;
    err = at_statement(std::move(text));
    err.pos = pos;
    return false;
  }
  bool fail_at(const Token& t, std::string text) { return fail(t.pos, std::move(text)); }
  void warning(std::string text) {
    if (warn) warn(at_statement(std::move(text)));
  }
  bool emit(const TapOp& op) {
    std::string why;
    // The position handed with every operation, kept so that its texts
    // keep their room.
    where.pos = statement_pos;
    where.text.clear();
    excerpt.shown(&where.excerpt);
    if (on_op && !on_op(op, where, &why)) {
      return fail(statement_pos, why.empty() ? "cannot be compiled" : why);
    }
    return true;
  }

  // ---- lexer ----

  bool count_bytes(size_t n) {
    statement_bytes += n;
    return statement_bytes <= limits.max_statement_bytes || statement_too_long();
  }
  bool statement_too_long() {
    return fail(statement_pos, "statement too long: more than " + std::to_string(limits.max_statement_bytes) +
                                   " bytes before its ';'");
  }

  bool start_token(bool paren) {
    if (tokens.empty()) begin_statement();
    if (tokens.size() >= limits.max_words) {
      return fail(at, "statement too long: more than " + std::to_string(limits.max_words) +
                          " words before its ';'");
    }
    tokens.push(paren, at);
    return true;
  }
  // start_token when the statement has room for one more.
  void add_token(bool paren) {
    if (tokens.empty()) begin_statement();
    tokens.push(paren, at);
  }
  void begin_statement() {
    statement_pos = at;
    statement_bytes = 0;
    excerpt.clear();
    excerpt.space = false;
  }

  bool bad_byte(unsigned char c) {
    if (c == 0) return fail(at, "NUL byte in the text: an SVF file is text");
    char buf[64];
    if (std::isprint(c)) {
      std::snprintf(buf, sizeof buf, "unexpected character '%c'", c);
    } else {
      std::snprintf(buf, sizeof buf, "unexpected byte 0x%02X", c);
    }
    return fail(at, buf);
  }

  // One byte of text; false once failed.
  bool byte(unsigned char c) {
    for (;;) {  // a byte that ends a word is then read again in Normal mode
      switch (mode) {
        case Mode::Comment:
          if (c == '\n' || c == '\r') {
            mode = after_comment;
            continue;
          }
          if (c == 0) return bad_byte(c);
          return true;

        case Mode::Slash:
          if (c == '/') {
            mode = Mode::Comment;
            return true;
          }
          return fail(slash_pos, "a single '/': comments start with '//' or '!'");

        case Mode::Word:
          if (is_word_char(c)) {
            Token& t = tokens.back();
            if (t.size >= WORD_MAX) {
              return fail(t.pos, "word too long: more than " + std::to_string(WORD_MAX) + " characters");
            }
            tokens.append(reinterpret_cast<const char*>(&c), 1);
            excerpt.add(static_cast<char>(c));
            return count_bytes(1);
          }
          mode = Mode::Normal;
          continue;

        case Mode::Paren:
          if (c == ')') {
            mode = Mode::Normal;
            excerpt.add(')');
            return true;
          }
          if (c == '!') {
            mode = Mode::Comment;
            after_comment = Mode::Paren;
            return true;
          }
          if (c == '/') {
            mode = Mode::Slash;
            after_comment = Mode::Paren;
            slash_pos = at;
            return true;
          }
          if (is_space(c) || c == '\n' || c == '\r') return true;
          if (c == '(') return fail(at, "'(' inside parentheses: ')' expected first");
          if (c == ';') {
            const SvfPosition open = tokens.back().pos;
            return fail(at, "';' inside parentheses: the '(' at line " + std::to_string(open.line) +
                                ", column " + std::to_string(open.column) + " needs its ')' first");
          }
          if (c < 0x20 || c >= 0x7F) return bad_byte(c);
          tokens.append(reinterpret_cast<const char*>(&c), 1);
          excerpt.add(static_cast<char>(c));
          return count_bytes(1);

        case Mode::Normal:
          if (is_space(c) || c == '\n' || c == '\r') {
            excerpt.space = true;
            return true;
          }
          if (c == '!') {
            mode = Mode::Comment;
            after_comment = Mode::Normal;
            excerpt.space = true;
            return true;
          }
          if (c == '/') {
            mode = Mode::Slash;
            after_comment = Mode::Normal;
            slash_pos = at;
            excerpt.space = true;
            return true;
          }
          if (c == ';') {
            if (tokens.empty()) {
              statement_pos = at;
              excerpt.clear();
              return fail(at, "';' without a command");
            }
            excerpt.add(';');
            const bool ok = statement();
            tokens.clear();
            if (ok) excerpt.clear();
            return ok;
          }
          if (c == '(') {
            if (!start_token(true)) return false;
            excerpt.add('(');
            mode = Mode::Paren;
            return true;
          }
          if (c == ')') return fail(at, "')' without '('");
          if (is_word_char(c)) {
            if (!start_token(false)) return false;
            mode = Mode::Word;
            continue;
          }
          return bad_byte(c);
      }
    }
  }

  // Whether c is the LF of a CR LF, one line break that the CR has
  // counted. Either way c ends what came after a CR.
  bool lf_after_cr(unsigned char c) {
    const bool lf = c == '\n' && prev_cr;
    prev_cr = false;
    return lf;
  }

  // A line break (a CR LF is one, its LF taken before this).
  void line_break(unsigned char c) {
    ++at.line;
    at.column = 1;
    prev_cr = c == '\r';
  }

  // Word mode at a byte of the word: the rest of it in this chunk. False
  // where the byte loop takes over (or the reader has failed).
  bool take_word(const char* data, size_t* from, size_t n) {
    const size_t i = *from;
    size_t j = i + 1;
    while (j < n && (class_of(data[j]) & WORD)) ++j;
    const size_t had = tokens.back().size;
    if (had + (j - i) > WORD_MAX) return false;  // the byte loop says so
    if (had == 0 && statement_bytes >= limits.max_statement_bytes) {
      // Made too long by the word's first byte: the message shows the
      // statement up to that byte.
      excerpt.add(data + i, 1);
      return statement_too_long();
    }
    tokens.append(data + i, j - i);
    excerpt.add(data + i, j - i);
    if (!count_bytes(j - i)) return false;
    at.column += j - i;
    *from = j;
    if (j < n) mode = Mode::Normal;  // data[j] ends the word and is read in Normal mode
    return true;
  }

  // Paren mode: the value's bytes, white space and line breaks in this
  // chunk, up to its ')' or a comment. False where the byte loop takes over
  // (or the reader has failed). Its first byte is no LF after a CR.
  bool take_paren(const char* data, size_t* from, size_t n) {
    size_t i = *from;
    bool more = true;
    while (i < n) {
      const unsigned char c = static_cast<unsigned char>(data[i]);
      const uint8_t k = CHARS.of[c];
      if (k & PLAIN) {
        const size_t j = plain_end(data, i + 1, n);
        tokens.append(data + i, j - i);
        excerpt.add(data + i, j - i);
        if (!count_bytes(j - i)) {
          more = false;
          break;
        }
        at.column += j - i;
        i = j;
      } else if (k & SPACE) {
        ++at.column;
        ++i;
      } else if (c == '\n' || c == '\r') {
        line_break(c);
        ++i;
        // A CR is looked at again only by an LF after it (CR LF is one line
        // break), here or in the next chunk.
        if (prev_cr && i < n) {
          if (data[i] == '\n') ++i;
          prev_cr = false;
        }
      } else if (c == ')' || c == '!') {
        if (c == ')') {
          mode = Mode::Normal;
          excerpt.add(')');
        } else {
          mode = Mode::Comment;
          after_comment = Mode::Paren;
        }
        ++at.column;
        ++i;
        break;
      } else {
        more = false;
        break;
      }
    }
    *from = i;
    return more;
  }

  // The bulk of a file in runs: words, values, white space, line breaks,
  // comments, parentheses and the ';' that ends a statement, as the byte
  // loop would take them. It stops before anything that may fail or is
  // rare, which the byte loop then takes. Returns how many bytes from
  // data[i] it took.
  size_t run(const char* data, size_t i, size_t n) {
    const size_t from = i;
    while (i < n) {
      const unsigned char c = static_cast<unsigned char>(data[i]);
      if (lf_after_cr(c)) {
        ++i;
        continue;
      }
      const uint8_t k = CHARS.of[c];
      switch (mode) {
        case Mode::Paren:
          if (!take_paren(data, &i, n)) return i - from;
          break;

        case Mode::Word:
          if (!(k & WORD)) {
            mode = Mode::Normal;  // the byte is read again in Normal mode
          } else if (!take_word(data, &i, n)) {
            return i - from;
          }
          break;

        case Mode::Comment:
          if (c == '\n' || c == '\r') {
            mode = after_comment;  // the line break is read again
          } else if (c == 0) {
            return i - from;
          } else {
            size_t j = i + 1;
            while (j < n && data[j] != '\n' && data[j] != '\r' && data[j] != 0) ++j;
            at.column += j - i;
            i = j;
          }
          break;

        case Mode::Slash:
          // White space may come between the two slashes of a comment.
          if (!(k & SPACE)) return i - from;
          excerpt.space = true;
          ++at.column;
          ++i;
          break;

        case Mode::Normal:
          if (k & SPACE) {
            size_t j = i + 1;
            while (j < n && (class_of(data[j]) & SPACE)) ++j;
            excerpt.space = true;
            at.column += j - i;
            i = j;
          } else if (c == '\n' || c == '\r') {
            excerpt.space = true;
            line_break(c);
            ++i;
          } else if (k & WORD) {
            if (tokens.size() >= limits.max_words) return i - from;  // the byte loop says so
            add_token(false);
            mode = Mode::Word;
            if (!take_word(data, &i, n)) return i - from;
          } else if (c == '(') {
            if (tokens.size() >= limits.max_words) return i - from;
            add_token(true);
            excerpt.add('(');
            mode = Mode::Paren;
            ++at.column;
            ++i;
            if (!take_paren(data, &i, n)) return i - from;
          } else if (c == ';' && !tokens.empty()) {
            excerpt.add(';');
            const bool ok = statement();
            tokens.clear();
            if (!ok) return i - from;
            excerpt.clear();
            ++at.column;
            ++i;
          } else if (c == '!') {
            mode = Mode::Comment;
            after_comment = Mode::Normal;
            excerpt.space = true;
            ++at.column;
            ++i;
          } else {
            return i - from;
          }
          break;
      }
    }
    return i - from;
  }

  bool feed(const char* data, size_t n) {
    size_t i = 0;
    // A UTF-8 byte order mark, as some editors write, is not text.
    static const unsigned char BOM[3] = {0xEF, 0xBB, 0xBF};
    while (bom_matched < 3 && stats.bytes + i == bom_matched && i < n &&
           static_cast<unsigned char>(data[i]) == BOM[bom_matched]) {
      ++bom_matched;
      ++i;
    }
    if (bom_matched > 0 && bom_matched < 3 && i < n) {
      // Only the start of one: the bytes are read as they are.
      for (size_t k = 0; k < bom_matched && !failed; ++k) byte(BOM[k]);
      bom_matched = 3;
    }
    while (!failed) {
      i += run(data, i, n);
      if (failed || i == n) break;
      // One byte the runs leave to the byte loop.
      const unsigned char c = static_cast<unsigned char>(data[i++]);
      if (lf_after_cr(c)) continue;
      prev_cr = c == '\r';
      if (!byte(c)) break;
      if (c == '\n' || c == '\r') {
        ++at.line;
        at.column = 1;
      } else {
        ++at.column;
      }
    }
    stats.bytes += n;
    return !failed;
  }

  bool finish() {
    if (failed) return false;
    if (bom_matched > 0 && bom_matched < 3) return bad_byte(0xEF);
    if (mode == Mode::Slash) return fail(slash_pos, "a single '/': comments start with '//' or '!'");
    if (mode == Mode::Paren || (mode == Mode::Comment && after_comment == Mode::Paren)) {
      return fail(tokens.back().pos, "'(' not closed: ')' expected before the end of the file");
    }
    if (!tokens.empty()) {
      return fail(statement_pos, "statement not ended: ';' expected before the end of the file");
    }
    // Every SVF file ends with an implied FREQUENCY; so that it does not
    // set the clock of what is played after it.
    if (frequency != 0) {
      statement_pos = at;
      excerpt.set("(end of file)");
      frequency = 0;
      TapOp op;
      op.kind = TapOp::Kind::Frequency;
      op.hz = 0;
      return emit(op);
    }
    return true;
  }

  // ---- parser helpers ----

  bool word(size_t i, const char* w) const {
    return i < tokens.size() && !tokens[i].paren && is_word(tokens[i].text, w);
  }

  bool need(size_t i, const char* what) {
    if (i < tokens.size()) return true;
    return fail(at, what + std::string(" expected before ';'"));
  }

  bool end_at(size_t i, const char* expected) {
    if (i >= tokens.size()) return true;
    return fail_at(tokens[i], "unexpected " + shown(tokens[i]) + ": expected " + expected);
  }

  bool uint32_at(size_t i, const char* what, uint32_t* v) {
    if (!need(i, what)) return false;
    const Token& t = tokens[i];
    uint64_t x = 0;
    bool ok = !t.paren && !t.text.empty();
    for (size_t k = 0; ok && k < t.text.size(); ++k) {
      const char c = t.text[k];
      ok = c >= '0' && c <= '9';
      if (ok) x = x * 10 + static_cast<uint64_t>(c - '0');
      if (x > 0xFFFFFFFFull) {
        return fail_at(t, std::string(what) + " " + shown(t) + " out of range: at most 4294967295");
      }
    }
    if (!ok) return fail_at(t, std::string(what) + " expected (a decimal integer), found " + shown(t));
    *v = static_cast<uint32_t>(x);
    return true;
  }

  // SVF's real numbers: digits [. digits] [E [+|-] digits].
  static bool real_syntax(std::string_view s) {
    size_t k = 0;
    auto digits = [&]() {
      const size_t from = k;
      while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      return k > from;
    };
    if (!digits()) return false;
    if (k < s.size() && s[k] == '.') {
      ++k;
      if (!digits()) return false;
    }
    if (k < s.size() && (s[k] == 'E' || s[k] == 'e')) {
      ++k;
      if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
      if (!digits()) return false;
    }
    return k == s.size();
  }

  static bool looks_numeric(const Token& t) {
    if (t.paren || t.text.empty()) return false;
    const char c = t.text[0];
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-';
  }

  bool real_at(size_t i, const char* what, double* v) {
    if (!need(i, what)) return false;
    const Token& t = tokens[i];
    if (t.paren || !real_syntax(t.text)) {
      return fail_at(t, std::string(what) + " expected (a real number: digits [. digits] [E [+|-] digits]), found " +
                            shown(t));
    }
    const double x = std::strtod(std::string(t.text).c_str(), nullptr);
    if (!std::isfinite(x)) return fail_at(t, std::string(what) + " " + shown(t) + " out of range");
    *v = x;
    return true;
  }

  bool state_at(size_t i, const char* what, bool stable, Tap* s) {
    if (!need(i, what)) return false;
    const Token& t = tokens[i];
    if (t.paren || !qbxfmt::tap_from_svf_name(t.text, s)) {
      return fail_at(t, shown(t) + " is not a TAP state: expected " +
                            (stable ? "RESET, IDLE, DRPAUSE or IRPAUSE" : "one of the 16 SVF state names"));
    }
    if (stable && !qbxfmt::tap_is_stable(*s)) {
      return fail_at(t, shown(t) + " is not a stable state: expected RESET, IDLE, DRPAUSE or IRPAUSE");
    }
    return true;
  }

  // ---- statements ----

  bool statement() {
    ++stats.statements;
    tokens.seal();
    const Token& first = tokens[0];
    if (first.paren) return fail_at(first, "command expected, found " + shown(first));
    const CommandName& cmd = command_of(first.text);
    switch (cmd.command) {
      case Command::SDR: return scan(cmd.name, false, false, false);
      case Command::SIR: return scan(cmd.name, true, false, false);
      case Command::HDR: return scan(cmd.name, false, true, false);
      case Command::HIR: return scan(cmd.name, true, true, false);
      case Command::TDR: return scan(cmd.name, false, true, true);
      case Command::TIR: return scan(cmd.name, true, true, true);
      case Command::ENDDR:
      case Command::ENDIR: {
        Tap s;
        if (!state_at(1, "end state", true, &s) || !end_at(2, "';'")) return false;
        (cmd.command == Command::ENDDR ? enddr : endir) = s;
        return true;
      }
      case Command::RUNTEST: return runtest();
      case Command::STATE: return state();
      case Command::FREQUENCY: return frequency_statement();
      case Command::TRST: return trst();
      case Command::PIO:
      case Command::PIOMAP:
        return fail_at(first, std::string(cmd.name) + " cannot be played: the boards have no parallel test pins");
      case Command::NONE: break;
    }
    return fail_at(first, shown(first) +
                              " is not an SVF command: expected ENDDR, ENDIR, FREQUENCY, HDR, HIR, PIO, "
                              "PIOMAP, RUNTEST, SDR, SIR, STATE, TDR, TIR or TRST");
  }

  bool hex_at(size_t i, const char* name, uint32_t length, Bits* out) {
    const Token& t = tokens[i];
    if (qbxfmt::bits_from_svf_hex(t.text, length, out)) return true;
    for (char c : t.text) {
      if (!is_hex(c)) {
        return fail_at(t, std::string(name) + " " + shown(t) + ": '" + std::string(1, c) +
                              "' is not a hex digit");
      }
    }
    return fail_at(t, std::string(name) + " " + shown(t) + " is larger than its length of " +
                          std::to_string(length) + " bits");
  }

  // SDR, SIR and the headers and trailers: the same syntax and the same
  // sticky rules, each remembering its own values. Values are read into
  // where they stay (an error ends the reader, so a half-read statement
  // leaves nothing that counts).
  bool scan(const char* name, bool ir, bool fixed, bool trailer) {
    const std::string_view cmd = name;
    Sticky& st = fixed ? (trailer ? (ir ? tir : tdr) : (ir ? hir : hdr)) : (ir ? sir : sdr);
    uint32_t length = 0;
    if (!uint32_at(1, "length", &length)) return false;
    if (length > limits.max_scan_bits) {
      return fail_at(tokens[1], "length " + std::string(tokens[1].text) + " too large: at most " +
                                    std::to_string(limits.max_scan_bits) + " bits");
    }
    if (!fixed && length == 0) return fail_at(tokens[1], std::string(cmd) + " length 0: a scan shifts at least one bit");

    static const char* const NAMES[4] = {"TDI", "TDO", "MASK", "SMASK"};
    bool given[4] = {false, false, false, false};
    TapOp& op = st.op;
    Bits* const value[4] = {&op.tdi, &op.tdo, &st.mask, &st.smask};
    for (size_t i = 2; i < tokens.size(); i += 2) {
      const Token& t = tokens[i];
      int which = -1;
      for (int k = 0; k < 4 && !t.paren && which < 0; ++k) {
        if (is_word(t.text, NAMES[k])) which = k;
      }
      if (which < 0) return fail_at(t, "unexpected " + shown(t) + ": expected TDI, TDO, MASK, SMASK or ';'");
      if (given[which]) return fail_at(t, std::string(NAMES[which]) + " given twice");
      if (i + 1 >= tokens.size() || !tokens[i + 1].paren) {
        return fail(i + 1 < tokens.size() ? tokens[i + 1].pos : at,
                    std::string("'(' expected after ") + NAMES[which]);
      }
      if (!hex_at(i + 1, NAMES[which], length, value[which])) return false;
      given[which] = true;
    }
    tokens.give_back();

    const bool changed = !st.seen || st.length != length;
    if (!given[0] && changed && length > 0) {
      return fail_at(tokens[0], std::string(cmd) + " " + std::to_string(length) + " without TDI: TDI must be given " +
                                    (st.seen ? "when the length changes (it was " + std::to_string(st.length) + ")"
                                             : "on the first " + std::string(cmd)));
    }
    if (!given[0] && changed) op.tdi = Bits::zeros(0);
    // MASK and SMASK are kept while the length stays; a new length makes
    // them all cares. They are remembered even when no TDO uses them.
    if (!given[2] && changed) all_ones(length, &st.mask);
    if (!given[3] && changed) all_ones(length, &st.smask);
    st.seen = true;
    st.length = length;

    op.kind = fixed ? TapOp::Kind::Fixed : TapOp::Kind::Scan;
    op.ir = ir;
    op.trailer = trailer;
    op.has_tdo = given[1];
    if (op.has_tdo) {
      op.mask = st.mask;
    } else {
      for (Bits* b : {&op.tdo, &op.mask}) {
        b->length = length;
        b->bytes.assign((length + 7) / 8, 0);
      }
    }
    if (!fixed) {
      op.end = ir ? endir : enddr;
      tap = op.end;
      chain_used = true;
    }
    return emit(op);
  }

  bool runtest() {
    size_t i = 1;
    Tap run = run_state;
    bool run_given = false;
    if (i < tokens.size() && !tokens[i].paren && !looks_numeric(tokens[i])) {
      if (!state_at(i, "run state", true, &run)) return false;
      run_given = true;
      ++i;
    }
    uint32_t count = 0;
    bool has_count = false, sck = false;
    if (i + 1 < tokens.size() && (word(i + 1, "TCK") || word(i + 1, "SCK"))) {
      // Revision E asks for a count above 0; a 0 is taken as no clocks
      // (the moves to the run and end states stay), as OpenOCD plays it.
      if (!uint32_at(i, "run count", &count)) return false;
      has_count = true;
      sck = word(i + 1, "SCK");
      i += 2;
    }
    double min_time = 0, max_time = 0;
    bool has_time = false, has_max = false;
    std::string max_text;
    if (i + 1 < tokens.size() && word(i + 1, "SEC")) {
      if (!real_at(i, "min time", &min_time)) return false;
      has_time = true;
      i += 2;
      if (word(i, "MAXIMUM")) {
        if (!real_at(i + 1, "max time", &max_time)) return false;
        if (!word(i + 2, "SEC")) {
          return fail(i + 2 < tokens.size() ? tokens[i + 2].pos : at, "SEC expected after the max time");
        }
        has_max = true;
        max_text = std::string(tokens[i + 1].text);
        i += 3;
      }
    }
    Tap end = run_given ? run : run_end;
    if (word(i, "ENDSTATE")) {
      if (!state_at(i + 1, "end state", true, &end)) return false;
      i += 2;
    }
    if (i < tokens.size()) {
      const Token& t = tokens[i];
      if (looks_numeric(t) && (i + 1 >= tokens.size() || tokens[i + 1].paren)) {
        return fail_at(t, shown(t) + " needs a unit: expected TCK, SCK or SEC after it");
      }
      return fail_at(t, "unexpected " + shown(t) + ": expected " +
                            (has_time ? (has_max ? "ENDSTATE or ';'" : "MAXIMUM, ENDSTATE or ';'")
                                      : has_count ? "a min time (t SEC), ENDSTATE or ';'"
                                                  : "a run count (n TCK) or a min time (t SEC)"));
    }
    if (!has_count && !has_time) {
      return fail_at(tokens[0], "RUNTEST needs a run count (n TCK) or a min time (t SEC)");
    }
    if (has_time && min_time > limits.max_seconds) {
      return fail_at(tokens[0], "min time too long: at most " + std::to_string(static_cast<long>(limits.max_seconds)) +
                                    " SEC");
    }
    if (has_max && max_time < min_time) {
      return fail_at(tokens[0], "MAXIMUM time below the min time");
    }
    if (sck && !has_time) {
      return fail_at(tokens[0], "RUNTEST with SCK counts and no min time cannot be played: the boards have "
                                "no system clock; give the time they take (t SEC) as well");
    }
    // Revision E asks for an error when the clocks cannot be given within
    // the maximum time at the frequency set.
    if (has_max && has_count && !sck && frequency > 0 && count / frequency > max_time) {
      return fail_at(tokens[0], std::to_string(count) + " TCK at the frequency set take longer than MAXIMUM " +
                                    max_text + " SEC");
    }
    if (sck && !warned_sck) {
      warned_sck = true;
      warning("SCK counts are not clocked (the boards have no system clock); the min time is waited instead");
    }
    if (has_max && !warned_maximum) {
      warned_maximum = true;
      warning("MAXIMUM cannot be honoured: clocks and waits may take longer than the max time");
    }
    run_state = run;
    run_end = end;
    tap = end;
    chain_used = true;
    if (has_count && !sck) {
      TapOp& op = clocks_op;
      op.count = count;
      op.run = run;
      op.end = has_time ? run : end;
      if (!emit(op)) return false;
    }
    if (has_time) {
      TapOp& op = wait_op;
      op.seconds = min_time;
      op.run = run;
      op.end = end;
      if (!emit(op)) return false;
    }
    return true;
  }

  bool state() {
    if (!need(1, "state")) return false;
    states.clear();
    for (size_t i = 1; i < tokens.size(); ++i) {
      Tap s;
      if (!state_at(i, "state", i + 1 == tokens.size(), &s)) return false;
      states.push_back(s);
    }
    chain_used = true;
    if (states.size() == 1) {
      TapOp& op = move_op;
      op.path.clear();
      op.end = states[0];
      tap = op.end;
      return emit(op);
    }
    // An explicit path: each state must follow the one before by one TCK.
    TapOp& op = move_op;
    op.path.clear();
    Tap cur = tap;
    for (size_t k = 0; k < states.size(); ++k) {
      const Tap s = states[k];
      if (qbxfmt::tap_next(cur, false) == s || qbxfmt::tap_next(cur, true) == s) {
        op.path.push_back(s);
        cur = s;
        continue;
      }
      if (s == Tap::RESET && op.path.empty()) {
        // Revision E wants each listed state one clock from the one before;
        // a path that starts with RESET from further away is common in
        // vendor files, and OpenOCD's player resets the chain (TMS high)
        // there and goes on with the rest of the path. So do we.
        TapOp reset;
        reset.kind = TapOp::Kind::Move;
        reset.end = Tap::RESET;
        if (!emit(reset)) return false;
        tap = cur = Tap::RESET;
        continue;
      }
      return fail_at(tokens[k + 1], std::string("STATE path: ") + qbxfmt::tap_svf_name(s) +
                                        " cannot follow " + qbxfmt::tap_svf_name(cur) +
                                        ": expected " + qbxfmt::tap_svf_name(qbxfmt::tap_next(cur, false)) +
                                        " or " + qbxfmt::tap_svf_name(qbxfmt::tap_next(cur, true)));
    }
    tap = states.back();
    if (op.path.empty()) return true;  // only the reset
    op.end = states.back();
    return emit(op);
  }

  bool frequency_statement() {
    TapOp op;
    op.kind = TapOp::Kind::Frequency;
    if (tokens.size() > 1) {
      if (!real_at(1, "frequency", &op.hz)) return false;
      if (!word(2, "HZ")) return fail(2 < tokens.size() ? tokens[2].pos : at, "HZ expected after the frequency");
      if (!end_at(3, "';'")) return false;
      if (op.hz <= 0) return fail_at(tokens[1], "frequency must be above 0 HZ");
    }
    frequency = op.hz;
    return emit(op);
  }

  bool trst() {
    if (!need(1, "TRST mode (ON, OFF, Z or ABSENT)") || !end_at(2, "';'")) return false;
    const Token& t = tokens[1];
    const std::string_view m = t.paren ? std::string_view() : t.text;
    if (!is_word(m, "ON") && !is_word(m, "OFF") && !is_word(m, "Z") && !is_word(m, "ABSENT")) {
      return fail_at(t, shown(t) + " is not a TRST mode: expected ON, OFF, Z or ABSENT");
    }
    if (trst_absent) return fail_at(tokens[0], "TRST after TRST ABSENT: no further TRST is allowed");
    if (is_word(m, "ABSENT")) {
      if (chain_used) {
        return fail_at(tokens[0], "TRST ABSENT after SIR, SDR, STATE or RUNTEST: it must come before them");
      }
      trst_absent = true;
    }
    if (!is_word(m, "ON")) return true;  // no TRST line: nothing to drive
    if (!warned_trst) {
      warned_trst = true;
      warning("TRST ON: the boards have no TRST line; the chain is reset through TMS instead");
    }
    TapOp op;
    op.kind = TapOp::Kind::Move;
    op.end = Tap::RESET;
    tap = Tap::RESET;
    return emit(op);
  }
};

SvfReader::SvfReader(OpSink on_op, WarnSink warn, SvfLimits limits) : s_(new State) {
  s_->on_op = std::move(on_op);
  s_->warn = std::move(warn);
  s_->limits = limits;
}

SvfReader::~SvfReader() = default;

bool SvfReader::feed(const char* data, size_t n) { return !s_->failed && s_->feed(data, n); }
bool SvfReader::finish() { return !s_->failed && s_->finish(); }
const SvfMessage& SvfReader::error() const { return s_->err; }
const SvfStats& SvfReader::stats() const { return s_->stats; }

bool read_svf_text(const std::string& text, std::vector<qbxfmt::TapOp>* ops, std::vector<SvfMessage>* warnings,
                   SvfMessage* error, SvfLimits limits) {
  SvfReader r(
      [&](const TapOp& op, const SvfMessage&, std::string*) {
        if (ops) ops->push_back(op);
        return true;
      },
      [&](const SvfMessage& w) {
        if (warnings) warnings->push_back(w);
      },
      limits);
  const bool ok = r.feed(text.data(), text.size()) && r.finish();
  if (!ok && error) *error = r.error();
  return ok;
}

}  // namespace qbxtool
