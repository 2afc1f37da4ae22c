// Board root: maps the board's absolute paths under one folder of this machine.
#include "board/board_root.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace board {
namespace {

// The last relative $BOARD_ROOT seen and the folder it was resolved to, so that a later change of
// the working directory does not move the root.
struct ResolvedRoot {
  std::mutex mutex;
  std::string relative;
  std::string absolute;
};

ResolvedRoot& Resolved() {
  static ResolvedRoot resolved;
  return resolved;
}

std::string WorkingDirectory() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string() : here.string();
}

}  // namespace

std::string AbsoluteRoot(const std::string& root, const std::string& working_directory) {
  if (root.empty() || root[0] == '/') return root;
  std::string absolute = (std::filesystem::path(working_directory) / root).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

std::string Root() {
  const char* env = std::getenv("BOARD_ROOT");
  if (env == nullptr || env[0] == '\0') return BOARD_ROOT_DEFAULT;
  if (env[0] == '/') return env;
  ResolvedRoot& resolved = Resolved();
  std::lock_guard<std::mutex> lock(resolved.mutex);
  if (resolved.relative != env) {
    const std::string here = WorkingDirectory();
    // Without a working directory there is nothing to resolve against: the text stays relative,
    // and the command runner refuses it.
    if (here.empty()) return env;
    resolved.relative = env;
    resolved.absolute = AbsoluteRoot(env, here);
  }
  return resolved.absolute;
}

std::string MapPath(const std::string& board_path) {
  if (board_path.empty() || board_path[0] != '/') return board_path;
  std::string root = Root();
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + board_path;
}

}  // namespace board
