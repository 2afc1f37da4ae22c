// Board root: the folder that stands in for the board's file system on this machine.
#pragma once

#include <string>

namespace board {

// The board root: $BOARD_ROOT when set, else the folder fixed when the project was configured.
// A relative $BOARD_ROOT names a folder of the working directory: it is resolved against the
// working directory the first time it is seen, and keeps that folder afterwards.
// This is the only place that reads the environment.
std::string Root();

// `root` as an absolute folder: an absolute one unchanged, a relative one placed under
// `working_directory` with "." and ".." steps and a trailing "/" taken out.
std::string AbsoluteRoot(const std::string& root, const std::string& working_directory);

// Maps an absolute board path ("/data/log", "/system/etc/x.yml") under the board root.
// Relative paths are returned unchanged: they already name a place on this machine.
std::string MapPath(const std::string& board_path);

}  // namespace board
