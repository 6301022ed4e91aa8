// The subcommands of qbxtool. Each offers one Command: its name, a one-line
// summary for the overview, the help text that `qbxtool help NAME` and
// `qbxtool NAME --help` print (its option lines drawn from the command's
// table of options, args.h), and the function that runs it.
//
// Exit statuses shared by every subcommand: 0 done, 1 the work failed (the
// reason is on standard error), 2 bad usage.
#pragma once

#include <string>
#include <vector>

#include "qbxtool/cli/args.h"

namespace qbxtool {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct Command {
  const char* name;
  const char* summary;  // one line, no newline
  std::string (*help)();  // whole text, ends with a newline
  // The command's table of options, as its help lists them (the bash
  // completion is checked against it).
  std::vector<OptionText> (*options)();
  // args: the words after the subcommand's name.
  int (*run)(const std::vector<std::string>& args);
};

extern const Command compile_command;
extern const Command dump_command;
extern const Command decompile_command;
extern const Command estimate_command;
extern const Command serve_command;

// Prints "qbxtool NAME: " and the text to standard error, then a pointer to
// the subcommand's help; returns EXIT_USAGE.
int usage_error(const Command& c, const std::string& text);

// Reads the command's words against its syntax (args.h). Returns EXIT_OK,
// or EXIT_USAGE once the usage error is said.
template <class T>
int read_args(const Command& c, const Syntax<T>& syntax, const std::vector<std::string>& args, T* into) {
  const std::string error = parse_args(syntax, args, into);
  return error.empty() ? EXIT_OK : usage_error(c, error);
}

// Takes the word that names the one QBX file a command reads.
template <auto M>
std::string take_qbx_file(typename MemberOf<decltype(M)>::type& into, const std::string& value) {
  if (!(into.*M).empty()) return "one QBX file at a time";
  into.*M = value;
  return {};
}

}  // namespace qbxtool
