// Writes the simulated sensor module's calibration parameter file and its calibration file.
#include <cstdio>
#include <string>

#include "sim_module_calibration.h"
#include "tool_usage.h"

namespace {
constexpr char kUsage[] =
    "usage: calib_generator FOLDER\n"
    "  writes the simulated module's calibration files into FOLDER (board/sim_module/data for the committed ones)\n";
}  // namespace

int main(int argc, char** argv) {
  // CheckArguments returns kGoOn to carry on; any other value, such as the one for a help request,
  // is the exit status.
  if (const int status = tool_usage::CheckArguments(argc, argv, kUsage); status != tool_usage::kGoOn) return status;
  // Exactly one argument, the output folder, is accepted.
  if (argc != 2) return tool_usage::BadArguments(kUsage);
  const std::string folder = argv[1];
  const std::string parameters = folder + "/" + sim_module_calibration::kParameterFileName;
  const std::string calibration = folder + "/" + sim_module_calibration::kCalibrationFileName;
  const int result = sim_module_calibration::WriteCalibrationFiles(parameters, calibration);
  // Any non-zero result from WriteCalibrationFiles is printed and the program exits with 1.
  if (result != 0) {
    std::fprintf(stderr, "calibration generation failed with result %d\n", result);
    return 1;
  }
  std::fprintf(stderr, "wrote %s and %s\n", parameters.c_str(), calibration.c_str());
  return 0;
}
