// The argument parser of the subcommands. Each command describes what it
// accepts in one table: per option its spellings, whether it takes a value,
// where the value goes and its help text; how a word that is no option is
// taken; how an unknown option is refused. parse_args reads the words after
// the command's name against that table, in their order; option_help lists
// the table as the command's help shows it.
#pragma once

#include <string>
#include <vector>

namespace qbxtool {

// Stores what an option or a word gives into the command's options.
// Returns "" or the usage error (without the command's name).
template <class T>
using Take = std::string (*)(T& into, const std::string& value);

template <class T>
struct Option {
  // The spellings as help lists them, ", " between: "-q, --quiet". A
  // spelling that ends in '=' takes its value attached: "--loops=".
  const char* names;
  // The value's name in help ("OUT.qbx"), nullptr for an option without one.
  const char* value;
  // What a missing value is, said after the first spelling: "a file name"
  // makes "-o needs a file name".
  const char* needs;
  Take<T> take;
  // The help text, nullptr for an option help does not list. Its lines
  // after the first are indented to the column; a text that starts with a
  // newline begins on the line below the spellings.
  const char* help;
  // An empty value is refused as a missing one (once taken, so that what
  // take refuses is said first).
  bool refuse_empty = false;
};

template <class T>
struct Syntax {
  std::vector<Option<T>> options;
  // Takes a word that is no option (a file name); nullptr: such a word is
  // refused as an unknown option is.
  Take<T> word;
  // The refusal of an unknown option, %s the word: "unknown option '%s'".
  const char* unknown;
  // "--" ends the options: every later word is taken as a word.
  bool dash_dash = false;
  // "-" alone is a word (standard input or output), not an option.
  bool dash_is_word = false;
  // Where option_help starts the help texts.
  int column = 16;
};

// Setters for the common cases: an option that sets a flag, one that
// stores its value.
template <class>
struct MemberOf;
template <class T, class V>
struct MemberOf<V T::*> {
  using type = T;
};
template <auto M>
std::string set_flag(typename MemberOf<decltype(M)>::type& into, const std::string&) {
  into.*M = true;
  return {};
}
template <auto M>
std::string set_text(typename MemberOf<decltype(M)>::type& into, const std::string& value) {
  into.*M = value;
  return {};
}

// True when the words ask for help: -h or --help before any "--".
bool wants_help(const std::vector<std::string>& args);

// What parse_args needs of an option without its type.
struct OptionText {
  const char* names;
  const char* value;
  const char* needs;
  const char* help;
  bool refuse_empty;
};

// The word an option matches: the index of the option in `options` and the
// value it carries ("" for none), or index -1 for no option.
struct Match {
  int index = -1;
  std::string value;
  std::string error;  // a usage error: the value missing
};
Match match_option(const std::vector<OptionText>& options, const std::vector<std::string>& args, size_t* i);
// "-o needs a file name": the first spelling, '=' dropped, and what it needs.
std::string missing_value(const OptionText& o);
std::string unknown_option(const char* format, const std::string& word);
std::string option_help(const std::vector<OptionText>& options, int column);

template <class T>
std::vector<OptionText> option_texts(const Syntax<T>& s) {
  std::vector<OptionText> texts;
  for (const Option<T>& o : s.options) texts.push_back({o.names, o.value, o.needs, o.help, o.refuse_empty});
  return texts;
}

// Reads args into `into`. Returns "" or the first usage error.
template <class T>
std::string parse_args(const Syntax<T>& s, const std::vector<std::string>& args, T* into) {
  const std::vector<OptionText> texts = option_texts(s);
  bool words_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!words_only) {
      if (s.dash_dash && a == "--") {
        words_only = true;
        continue;
      }
      const Match m = match_option(texts, args, &i);
      if (!m.error.empty()) return m.error;
      if (m.index >= 0) {
        const size_t k = static_cast<size_t>(m.index);
        const std::string error = s.options[k].take(*into, m.value);
        if (!error.empty()) return error;
        if (s.options[k].refuse_empty && m.value.empty()) return missing_value(texts[k]);
        continue;
      }
      const bool looks_like_option = !a.empty() && a[0] == '-' && !(s.dash_is_word && a == "-");
      if (looks_like_option) return unknown_option(s.unknown, a);
    }
    if (!s.word) return unknown_option(s.unknown, a);
    const std::string error = s.word(*into, a);
    if (!error.empty()) return error;
  }
  return {};
}

// The option lines of the command's help, a newline after each.
template <class T>
std::string option_help(const Syntax<T>& s) {
  return option_help(option_texts(s), s.column);
}

}  // namespace qbxtool
