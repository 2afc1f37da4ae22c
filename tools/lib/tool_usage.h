// The tools' command lines: `--help` (or `-h`) prints a tool's usage to standard output and ends
// with status 0; an option the tool does not take prints it to standard error and ends with status
// 2. Either way the tool stops before it writes a file or starts a run.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace tool_usage {

constexpr int kAskedForHelp = 0;
constexpr int kBadArguments = 2;
// CheckArguments found nothing to stop for: the tool reads its arguments.
constexpr int kGoOn = -1;

inline bool IsHelp(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

// An option is a '-' followed by anything but a digit: "-5" is a number.
inline bool IsOption(const char* argument) {
  return argument[0] == '-' && argument[1] != '\0' && !std::isdigit(static_cast<unsigned char>(argument[1]));
}

// For arguments found wrong: the usage on standard error, and the status to end with.
inline int BadArguments(const char* usage) {
  std::fputs(usage, stderr);
  return kBadArguments;
}

// A help request anywhere among the arguments: prints the usage to standard output and says so.
inline bool HelpAsked(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (!IsHelp(argv[i])) continue;
    std::fputs(usage, stdout);
    return true;
  }
  return false;
}

// Looks at every argument before the tool reads them: a help request prints the usage
// (kAskedForHelp); an option not among `options` is refused with it (kBadArguments). kGoOn when
// neither.
inline int CheckArguments(int argc, char** argv, const char* usage, std::initializer_list<const char*> options = {}) {
  if (HelpAsked(argc, argv, usage)) return kAskedForHelp;
  for (int i = 1; i < argc; ++i) {
    if (!IsOption(argv[i])) continue;
    bool known = false;
    for (const char* option : options) known = known || std::strcmp(argv[i], option) == 0;
    if (!known) return BadArguments(usage);
  }
  return kGoOn;
}

}  // namespace tool_usage
