// qbxtool: the companion of qbxplay. Compiles SVF to QBX, lists, decompiles
// and times QBX files, and serves a board's JTAG lines to other JTAG hosts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qbxtool/cli/args.h"
#include "qbxtool/cli/commands.h"
#include "platform/stdout_check.h"
#include "wiring/wiring.h"

namespace qbxtool {
namespace {

const Command* const COMMANDS[] = {&compile_command, &dump_command, &decompile_command,
                                   &estimate_command, &serve_command};

const Command* find_command(const std::string& name) {
  for (const Command* c : COMMANDS) {
    if (name == c->name) return c;
  }
  return nullptr;
}

void print_overview(std::FILE* f) {
  std::fprintf(f,
               "usage: qbxtool COMMAND [ARGS...]\n"
               "       qbxtool help COMMAND | --help | --version\n"
               "\n"
               "Commands:\n");
  for (const Command* c : COMMANDS) std::fprintf(f, "  %-10s %s\n", c->name, c->summary);
  std::fprintf(f, "\n'qbxtool help COMMAND' shows a command's options.\n");
}

void print_version() {
  std::printf("qbxtool %s (qbxplay %s), %s\n", QBXPLAY_VERSION, QBXPLAY_VERSION,
              qbx::hardware_build() ? "hardware build: real I/O ports"
                                    : "standard build: simulated ports only");
}

// Everything a command writes to standard output must get there: a listing
// or an SVF cut short by a full disk can look whole. A loss ends in status 1.
int finish_output(const char* command, int status) {
  std::string why;
  if (qbx::close_standard_output(&why)) return status;
  const Command* c = command ? find_command(command) : nullptr;
  std::fprintf(stderr, "qbxtool%s%s: Error: standard output could not be written (%s): what it got is incomplete\n",
               c ? " " : "", c ? c->name : "", why.c_str());
  return EXIT_FAILED;
}

int dispatch(int argc, char** argv) {
  if (argc < 2) {
    print_overview(stderr);
    return EXIT_USAGE;
  }
  const std::string first = argv[1];
  if (first == "-h" || first == "--help") {
    print_overview(stdout);
    return EXIT_OK;
  }
  if (first == "-V" || first == "--version") {
    print_version();
    return EXIT_OK;
  }
  if (first == "help") {
    if (argc == 2) {
      print_overview(stdout);
      return EXIT_OK;
    }
    const Command* c = find_command(argv[2]);
    if (!c) {
      std::fprintf(stderr, "qbxtool: no command '%s'.\n", argv[2]);
      print_overview(stderr);
      return EXIT_USAGE;
    }
    std::fputs(c->help().c_str(), stdout);
    return EXIT_OK;
  }
  const Command* c = find_command(first);
  if (!c) {
    std::fprintf(stderr, "qbxtool: no command '%s'.\n", first.c_str());
    print_overview(stderr);
    return EXIT_USAGE;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  if (wants_help(args)) {
    std::fputs(c->help().c_str(), stdout);
    return EXIT_OK;
  }
  return c->run(args);
}

}  // namespace
}  // namespace qbxtool

int main(int argc, char** argv) {
  return qbxtool::finish_output(argc >= 2 ? argv[1] : nullptr, qbxtool::dispatch(argc, argv));
}
