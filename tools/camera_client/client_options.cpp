// Command line of the camera client: strict parsing of every option and command.
#include "client_options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "pelarin/foundation.h"

namespace camera_client {
namespace {

// The client derives three more ports from the base port (image stream, control, discovery).
constexpr uint32_t kDerivedPorts = 3;
// Taken with kDerivedPorts, this caps --port at 65535 - 3 = 65532, so the highest derived port,
// base + 3, is still at most 65535.
constexpr uint32_t kHighestPort = 65535;

// A whole-text decimal integer within [low, high].
bool ParseInteger(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  // strtoll on an empty string returns 0 with end at the terminator, so without this check ""
  // would pass as the number 0.
  if (text.empty()) return false;
  // strtoll sets ERANGE on overflow but never clears errno, so a value left over from an earlier
  // call would reject valid text.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  // Trailing text such as "12x" or "1.5" leaves end short of the terminator; out-of-range text
  // fails on the bounds, e.g. "70000" for --port exceeds 65532.
  if (errno != 0 || end == nullptr || *end != '\0' || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// A command with needs_argument must be written as name:value; one with takes_argument only may
// also appear bare; low and high bound the value after the colon.
struct CommandShape {
  const char* name;
  CommandKind kind;
  bool needs_argument;
  bool takes_argument;
  int64_t low, high;
};

// set-time carries unsigned 32-bit seconds; the shift step is a signed 32-bit word; the direction
// value is accepted for the interface's sake (the camera only reports its direction).
constexpr CommandShape kCommandShapes[] = {
    {"version", CommandKind::kVersion, false, false, 0, 0},
    {"set-time", CommandKind::kSetTime, true, true, 0, UINT32_MAX},
    {"upgrade-reboot", CommandKind::kUpgradeReboot, false, false, 0, 0},
    {"mac", CommandKind::kMac, false, false, 0, 0},
    {"direction", CommandKind::kDirection, false, true, INT32_MIN, INT32_MAX},
    {"shift", CommandKind::kShift, true, true, INT32_MIN, INT32_MAX},
};

// The options that take a value (the one other, --scene-check, takes none).
constexpr const char* kValueOptions[] = {"--address", "--discover", "--port", "--seconds", "--out", "--png-every",
                                         "--command"};

// Any option that is neither in this list nor --scene-check is reported as unknown by the caller.
bool TakesValue(const std::string& option) {
  for (const char* known : kValueOptions)
    if (option == known) return true;
  return false;
}

// The text must be shorter than kAddressTextBytes and parse as dotted IPv4; inet_pton returns 1
// only on success.
bool ValidAddress(const std::string& address) {
  in_addr parsed{};
  return address.size() < kAddressTextBytes && inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

}  // namespace

const char* UsageText() {
  return "usage: camera_client (--address A | --discover SECONDS) [--port P] [--seconds N] [--out DIR]\n"
         "                     [--png-every K] [--scene-check] [--command NAME[:ARG]]...\n"
         "  commands: version, set-time:<unix seconds>, upgrade-reboot, mac, direction[:<value>], shift:<step>\n";
}

// The name runs to the first colon, or is the whole text when there is none; e.g. "shift:3" gives
// kShift with argument 3, "direction" gives kDirection with argument 0, and "shift" alone fails as
// needing an argument.
bool ParseCommand(const std::string& text, CommandRequest* command, std::string* error) {
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  for (const CommandShape& shape : kCommandShapes) {
    if (name != shape.name) continue;
    // These fields are filled before the argument is checked, so on a false return the request may
    // be partly set.
    command->kind = shape.kind;
    command->name = name;
    command->argument = 0;
    if (colon == std::string::npos) {
      if (!shape.needs_argument) return true;
      *error = "command " + name + " needs an argument (" + name + ":<value>)";
      return false;
    }
    if (!shape.takes_argument) {
      *error = "command " + name + " takes no argument";
      return false;
    }
    // Only the first colon splits, so "shift:1:2" passes "1:2" and fails, and "shift:" passes ""
    // and fails.
    if (!ParseInteger(text.substr(colon + 1), shape.low, shape.high, &command->argument)) {
      *error = "command " + name + ": argument is not a number in range: " + text.substr(colon + 1);
      return false;
    }
    return true;
  }
  *error = "unknown command: " + name;
  return false;
}

bool ParseClientOptions(int argc, const char* const* argv, ClientOptions* options, std::string* error) {
  *options = ClientOptions{};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--scene-check") {
      options->scene_check = true;
      continue;
    }
    if (!TakesValue(option)) {
      *error = "unknown option: " + option;
      return false;
    }
    if (i + 1 >= argc) {
      *error = "missing value after " + option;
      return false;
    }
    // The pre-increment consumes the value so the loop resumes at the next option; a value that
    // looks like an option, as in "--out --seconds", is still taken as the value.
    const std::string value = argv[++i];
    int64_t number = 0;
    if (option == "--address") {
      if (!ValidAddress(value)) {
        *error = "not an IPv4 address: " + value;
        return false;
      }
      options->address = value;
    } else if (option == "--discover") {
      if (!ParseInteger(value, 1, INT_MAX, &number)) {
        *error = "--discover needs a positive number of seconds";
        return false;
      }
      options->discover_seconds = static_cast<int>(number);
    } else if (option == "--port") {
      if (!ParseInteger(value, 1, kHighestPort - kDerivedPorts, &number)) {
        *error = "--port needs a port from 1 to " + std::to_string(kHighestPort - kDerivedPorts);
        return false;
      }
      options->base_port = static_cast<uint32_t>(number);
    } else if (option == "--seconds") {
      if (!ParseInteger(value, 0, INT_MAX, &number)) {
        *error = "--seconds needs a number of seconds, 0 or more";
        return false;
      }
      options->seconds = static_cast<int>(number);
    } else if (option == "--out") {
      if (value.empty()) {
        *error = "--out needs a folder";
        return false;
      }
      options->out_dir = value;
    } else if (option == "--png-every") {
      if (!ParseInteger(value, 1, INT_MAX, &number)) {
        *error = "--png-every needs a positive number";
        return false;
      }
      options->png_every = static_cast<int>(number);
    } else {  // --command
      CommandRequest command;
      if (!ParseCommand(value, &command, error)) return false;
      options->commands.push_back(command);
    }
  }
  // --discover only stores 1 or more, so a negative discover_seconds means it was not given; equal
  // sides mean neither (empty, negative) or both (set, positive).
  if (options->address.empty() == (options->discover_seconds < 0)) {
    *error = "give exactly one of --address and --discover";
    return false;
  }
  return true;
}

}  // namespace camera_client
