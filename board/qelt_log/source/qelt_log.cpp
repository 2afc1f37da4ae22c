// Logging library stand-in: whole, stamped lines to standard error, a file and a readable sink;
// standard error is written outside the lock, so an output nobody reads never holds up other threads.
#include "qelt_log.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include "board/board_root.h"
#include "board/qelt_log_sink.h"

namespace {

constexpr const char* kLogDirectory = "/data/log";
constexpr const char* kLogFileName = "qelt.log";
constexpr const char* kRotatedSuffix = ".1";
constexpr size_t kSinkCapacity = 4096;
// How often the file is checked against its path, and a failed open tried again.
constexpr std::chrono::seconds kFileCheckInterval{1};

struct LogState {
  std::mutex mutex;
  std::deque<board::LoggedLine> sink;
  FILE* file = nullptr;
  bool file_tried = false;   // since the last choice of file
  bool file_opened = false;  // since the last choice of file
  std::string target;        // the file to write, fixed at the first try after a choice
  std::string file_path;     // the open file's path; empty while none is open
  std::string chosen_path;   // set by SetLogFile; empty: the mapped /data/log
  size_t file_bytes = 0;     // size of the open file
  std::chrono::steady_clock::time_point next_check;
  size_t file_limit = board::kLogFileLimitBytes;
  bool to_stderr = true;
};

LogState& State() {
  static LogState* state = new LogState();  // never destroyed: logging may run during exit
  return *state;
}

// Opens `path`, creating its folder when it is missing: with every missing folder above it until a
// file has been opened, afterwards only when the one above is still there, so that a log whose board
// root was removed does not make it again. `truncate` starts the file empty, else lines are appended.
void OpenFileLocked(LogState& state, const std::string& path, bool truncate) {
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !state.file_opened) std::filesystem::create_directories(folder, ignored);
  if (!folder.empty() && state.file_opened) std::filesystem::create_directory(folder, ignored);
  state.file = std::fopen(path.c_str(), truncate ? "w" : "a");
  state.file_bytes = 0;
  state.file_path.clear();
  if (state.file == nullptr) return;
  state.file_opened = true;
  state.file_path = path;
  const long size = std::ftell(state.file);  // append mode: the end of what is there
  state.file_bytes = size > 0 ? static_cast<size_t>(size) : 0;
}

// Whether the open file is no longer the one to write to: deleted (looked at for every line, one
// fstat of the descriptor, so that no line goes into a deleted file) or, when `look_at_path`,
// moved away or replaced at its path.
bool FileGoneLocked(const LogState& state, bool look_at_path) {
  struct stat open_file {};
  if (fstat(fileno(state.file), &open_file) != 0) return false;  // cannot tell: keep writing to it
  if (open_file.st_nlink == 0) return true;
  if (!look_at_path) return false;
  struct stat named {};
  if (stat(state.file_path.c_str(), &named) != 0) return true;
  return named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino;
}

// Keeps the log file open at its path: a deleted file is followed at once by a new one; a file
// moved away or replaced, and a file that could not be opened, are looked at again at most once a
// second. So lines are lost only while the folder cannot be written.
void KeepFileOpenLocked(LogState& state) {
  const auto now = std::chrono::steady_clock::now();
  const bool due = !state.file_tried || now >= state.next_check;
  if (due) state.next_check = now + kFileCheckInterval;
  if (state.file != nullptr) {
    if (!FileGoneLocked(state, due)) return;
    std::fclose(state.file);
    state.file = nullptr;
  } else if (!due) {
    return;
  }
  if (!state.file_tried) {
    state.file_tried = true;
    state.target = state.chosen_path.empty()
                       ? (std::filesystem::path(board::MapPath(kLogDirectory)) / kLogFileName).string()
                       : state.chosen_path;
  }
  OpenFileLocked(state, state.target, false);
}

void CloseFileLocked(LogState& state) {
  if (state.file != nullptr) std::fclose(state.file);
  state.file = nullptr;
  state.file_tried = false;
  state.file_opened = false;
  state.file_path.clear();
  state.file_bytes = 0;
}

// Keeps the log bounded: a line that would take the file past its limit first moves the file
// aside (replacing the older one there) and starts a new one, so at most twice the limit is kept.
void RotateIfFullLocked(LogState& state, size_t line_bytes) {
  if (state.file == nullptr || state.file_bytes == 0 || state.file_bytes + line_bytes <= state.file_limit) return;
  std::fclose(state.file);
  state.file = nullptr;
  const std::string path = state.file_path;
  std::error_code ignored;
  std::filesystem::rename(path, path + kRotatedSuffix, ignored);
  OpenFileLocked(state, path, true);
}

std::string FormatText(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string TimeStamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[40];
  const size_t used = std::strftime(stamp, sizeof(stamp), "%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + used, sizeof(stamp) - used, ".%03ld", static_cast<long>(now.tv_usec / 1000));
  return stamp;
}

// Writes one record: stamp, tag and text, ending in exactly one newline whether or not the caller
// gave one. The file and the sink take the line under the lock, so their lines never interleave;
// standard error takes it after the lock is released, in one write (whole on a pipe for lines up
// to a page), so that an output nobody reads holds up at most the caller, never another thread.
void WriteLine(const char* tag, const char* format, va_list args) {
  std::string text = FormatText(format, args);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string safe_tag = tag != nullptr ? tag : "";
  const std::string line = TimeStamp() + " [" + safe_tag + "] " + text + "\n";

  LogState& state = State();
  bool to_stderr = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    KeepFileOpenLocked(state);
    to_stderr = state.to_stderr;
    RotateIfFullLocked(state, line.size());
    if (state.file != nullptr) {
      std::fwrite(line.data(), 1, line.size(), state.file);
      std::fflush(state.file);
      state.file_bytes += line.size();
    }
    if (state.sink.size() == kSinkCapacity) state.sink.pop_front();
    state.sink.push_back(board::LoggedLine{safe_tag, text});
  }
  if (to_stderr) {
    const ssize_t written = write(STDERR_FILENO, line.data(), line.size());  // a line it cannot take is lost there
    (void)written;
  }
}

}  // namespace

extern "C" void PrintLog(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(tag, format, args);
  va_end(args);
}

extern "C" void _PrintLog(const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(tag, format, args);
  va_end(args);
}

namespace board {

std::vector<LoggedLine> LoggedLines() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return std::vector<LoggedLine>(state.sink.begin(), state.sink.end());
}

void ClearLoggedLines() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sink.clear();
}

std::string LogFilePath() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  KeepFileOpenLocked(state);
  return state.file_path;
}

void SetLogFile(const std::string& path) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  CloseFileLocked(state);
  state.chosen_path = path;
}

void SetLogFileLimit(size_t bytes) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.file_limit = bytes;
}

void SetLogToStderr(bool on) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.to_stderr = on;
}

}  // namespace board
