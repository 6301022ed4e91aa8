/*
 * Does the part of argument parsing that needs no knowledge of a command's option type.
 * match_option compares one word with the table's spellings and may step the caller's index onto a
 * separate value, while missing_value and unknown_option word the refusals. option_help lays the
 * same table out as text.
 */
#include "qbxtool/cli/args.h"

namespace qbxtool {
namespace {

// The spellings of "-q, --quiet".
std::vector<std::string> spellings(const char* names) {
  std::vector<std::string> out;
  const std::string all = names;
  for (size_t from = 0;;) {
    // When no comma is left, comma is npos and the huge count makes substr take the rest.
    const size_t comma = all.find(", ", from);
    out.push_back(all.substr(from, comma - from));
    if (comma == std::string::npos) return out;
    from = comma + 2;
  }
}

bool attached(const std::string& spelling) { return !spelling.empty() && spelling.back() == '='; }

}  // namespace

std::string missing_value(const OptionText& o) {
  std::string first = spellings(o.names).front();
  if (attached(first)) first.pop_back();
  return first + " needs " + (o.needs ? o.needs : "a value");
}

bool wants_help(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "-h" || a == "--help") return true;
  }
  return false;
}

Match match_option(const std::vector<OptionText>& options, const std::vector<std::string>& args, size_t* i) {
  const std::string& a = args[*i];
  Match m;
  for (size_t k = 0; k < options.size() && m.index < 0; ++k) {
    const OptionText& o = options[k];
    for (const std::string& s : spellings(o.names)) {
      // An attached spelling matches as a prefix, so --loops=never gives never; the others must
      // equal the word.
      if (attached(s) ? a.compare(0, s.size(), s) != 0 : a != s) continue;
      m.index = static_cast<int>(k);
      if (attached(s)) {
        m.value = a.substr(s.size());
      } else if (o.value) {
        if (*i + 1 >= args.size()) {
          m.error = missing_value(o);
          return m;
        }
        // Moves the caller's index onto the value, so that its loop goes on behind it.
        m.value = args[++*i];
      }
      // Leaves only the loop over spellings; the index set above ends the outer one.
      break;
    }
  }
  return m;
}

std::string unknown_option(const char* format, const std::string& word) {
  const std::string f = format;
  const size_t at = f.find("%s");
  return at == std::string::npos ? f : f.substr(0, at) + word + f.substr(at + 2);
}

std::string option_help(const std::vector<OptionText>& options, int column) {
  const std::string indent(static_cast<size_t>(column), ' ');
  std::string out;
  for (const OptionText& o : options) {
    if (!o.help) continue;
    std::string label = "  " + std::string(o.names);
    if (o.value) label += (attached(label) ? "" : " ") + std::string(o.value);
    std::string text = o.help;
    if (!text.empty() && text[0] == '\n') {
      out += label + "\n" + indent;
      text.erase(0, 1);
    } else if (label.size() + 2 <= indent.size()) {
      // With column 16 a label of up to 14 characters is padded to the column; a longer one is
      // followed by just two spaces.
      out += label + indent.substr(label.size());
    } else {
      out += label + "  ";
    }
    for (size_t from = 0;;) {
      const size_t nl = text.find('\n', from);
      out += text.substr(from, nl - from) + "\n";
      // A newline at the very end of the text adds no empty indented line.
      if (nl == std::string::npos || nl + 1 == text.size()) break;
      out += indent;
      from = nl + 1;
    }
  }
  return out;
}

}  // namespace qbxtool
