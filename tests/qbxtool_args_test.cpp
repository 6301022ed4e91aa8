// The subcommands' argument parser against a small table: what each kind of
// option and word ends up as, every usage error it gives, and the option
// lines of help drawn from the same table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbxtool/cli/args.h"

namespace {

using qbxtool::Option;
using qbxtool::Syntax;

// Where the table's setters put what they read. An empty string or a false flag means nothing was
// stored.
struct Got {
  std::string in, out, level;
  bool quiet = false, forced = false;
};

// Takes a plain word. The returned text is the error and empty means accepted, so {"a", "b"} fails
// on "b" with in still "a".
std::string take_in(Got& g, const std::string& v) {
  // An empty word leaves in empty, so it does not count as the one file.
  if (!g.in.empty()) return "one file at a time";
  g.in = v;
  return {};
}

// Gets only what follows "--level=". The check comes before the store, so "loud" is refused and
// level stays empty.
std::string take_level(Got& g, const std::string& v) {
  if (v != "low" && v != "high") return "--level= takes low or high, not '" + v + "'";
  g.level = v;
  return {};
}

// Row order is help order. A null third field makes the missing-value error say "a value", as for
// --hidden-thing, and a null help text keeps --secret out of the listing.
Syntax<Got> syntax(bool dash_dash, bool dash_is_word) {
  Syntax<Got> s{{
                    {"-o", "OUT", "a file name", qbxtool::set_text<&Got::out>, "where to write\n(default: beside IN)", true},
                    {"-q, --quiet", nullptr, nullptr, qbxtool::set_flag<&Got::quiet>, "say nothing"},
                    {"--level=", "low", nullptr, take_level, "how much"},
                    {"--force-the-issue", nullptr, nullptr, qbxtool::set_flag<&Got::forced>, "a long one"},
                    {"--hidden-thing", "N", nullptr, qbxtool::set_text<&Got::out>, "\non a line of its own"},
                    {"--secret", nullptr, nullptr, qbxtool::set_flag<&Got::forced>, nullptr},
                },
                take_in,
                "unknown option '%s'"};
  // Off, "--" is refused as an unknown option; on, it ends the options, so a later "-q" reaches
  // take_in.
  s.dash_dash = dash_dash;
  s.dash_is_word = dash_is_word;
  return s;
}

TEST(QbxtoolArgs, ReadsOptionsAndWordsInOrder) {
  struct Case {
    std::vector<std::string> args;
    bool dash_dash, dash_is_word;
    std::string error, in, out, level;
    bool quiet;
  };
  // Fields after the error hold what was stored before parsing stopped: {"a", "-o"} fails but
  // keeps "a", while {"-x", "a", "b"} stops at "-x" and stores nothing. A repeated -o keeps the
  // last value, "c".
  const Case cases[] = {
      {{"a", "-o", "b", "--quiet", "--level=high"}, false, false, "", "a", "b", "high", true},
      {{"-q", "-o", "-x", "a"}, false, false, "", "a", "-x", "", true},  // a value may start with '-'
      {{"-o", "b", "-o", "c", "a"}, false, false, "", "a", "c", "", false},
      {{"--", "-q"}, true, false, "", "-q", "", "", false},
      {{"--", "-q"}, false, false, "unknown option '--'", "", "", "", false},
      {{"-"}, false, true, "", "-", "", "", false},
      {{"-"}, false, false, "unknown option '-'", "", "", "", false},
      {{""}, false, false, "", "", "", "", false},
      {{"a", "-o"}, false, false, "-o needs a file name", "a", "", "", false},
      {{"-o", "", "a"}, false, false, "-o needs a file name", "", "", "", false},
      {{"--level=loud"}, false, false, "--level= takes low or high, not 'loud'", "", "", "", false},
      {{"--level"}, false, false, "unknown option '--level'", "", "", "", false},
      {{"--hidden-thing"}, false, false, "--hidden-thing needs a value", "", "", "", false},
      {{"a", "b"}, false, false, "one file at a time", "a", "", "", false},
      {{"-x", "a", "b"}, false, false, "unknown option '-x'", "", "", "", false},
  };
  for (const Case& c : cases) {
    // Fresh for each row, since take_in would refuse a second row's word if in were still set.
    Got g;
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(qbxtool::parse_args(syntax(c.dash_dash, c.dash_is_word), c.args, &g), c.error) << shown;
    EXPECT_EQ(g.in, c.in) << shown;
    EXPECT_EQ(g.out, c.out) << shown;
    EXPECT_EQ(g.level, c.level) << shown;
    EXPECT_EQ(g.quiet, c.quiet) << shown;
  }

  // Without a taker of words, every word is refused as an unknown option.
  Syntax<Got> no_words = syntax(true, false);
  no_words.word = nullptr;
  no_words.unknown = "unexpected argument '%s'";
  // Both calls can share this, as no word is ever stored in it.
  Got g;
  EXPECT_EQ(qbxtool::parse_args(no_words, {"-q", "a"}, &g), "unexpected argument 'a'");
  // "--" is consumed because dash_dash is on, so the error names "a".
  EXPECT_EQ(qbxtool::parse_args(no_words, {"--", "a"}, &g), "unexpected argument 'a'");
}

TEST(QbxtoolArgs, AsksForHelpBeforeDoubleDash) {
  EXPECT_TRUE(qbxtool::wants_help({"a", "--help"}));
  // The table is not consulted: -h counts even where parse_args would read it as the value of -o.
  EXPECT_TRUE(qbxtool::wants_help({"-o", "-h"}));
  EXPECT_FALSE(qbxtool::wants_help({"--", "--help"}));
  EXPECT_FALSE(qbxtool::wants_help({"-help"}));
}

TEST(QbxtoolArgs, HelpListsTheTableAtTheColumn) {
  // Help text starts at column 16, counted from 0. "  --force-the-issue" is already 19 wide, so
  // two spaces follow it instead, and a leading newline in the help text moves it to the next
  // line.
  EXPECT_EQ(qbxtool::option_help(syntax(false, false)),
            "  -o OUT        where to write\n"
            "                (default: beside IN)\n"
            "  -q, --quiet   say nothing\n"
            "  --level=low   how much\n"
            "  --force-the-issue  a long one\n"
            "  --hidden-thing N\n"
            "                on a line of its own\n");
}

}  // namespace
