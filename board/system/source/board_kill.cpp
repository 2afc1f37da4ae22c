// System commands: kill by name limited to the processes of one board root.
#include "board_kill.h"

#include "board/board_root.h"
#include "board/system_command.h"
#include "command_words.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace board {
namespace {

// The kernel keeps a process's command name to this many characters.
constexpr size_t kCommandNameLength = 15;
constexpr int kNoProcessFoundStatus = 1 << 8;  // exit status 1, as a wait status
constexpr int kNoSignal = -1;

const std::map<std::string, int>& SignalNames() {
  static const std::map<std::string, int> names = {
      {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL},
      {"TERM", SIGTERM}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"STOP", SIGSTOP},
      {"CONT", SIGCONT}};
  return names;
}

// A signal given as a number or a name with or without "SIG"; kNoSignal when it is neither.
// Signal 0 sends nothing: "killall -0 NAME" only tells whether a process of that name is left.
int ParseSignal(std::string text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int number = std::atoi(text.c_str());
    return number >= 0 && number < NSIG ? number : kNoSignal;
  }
  if (text.rfind("SIG", 0) == 0) text = text.substr(3);
  auto found = SignalNames().find(text);
  return found == SignalNames().end() ? kNoSignal : found->second;
}

// The whole content of a small /proc file; empty when it cannot be read (the process may have
// ended meanwhile).
std::string ReadWhole(const std::string& path) {
  std::string content;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<size_t>(got));
  close(fd);
  return got < 0 ? std::string() : content;
}

bool NameMatches(const std::string& process_dir, const std::string& name) {
  std::string command_name = ReadWhole(process_dir + "/comm");
  if (!command_name.empty() && command_name.back() == '\n') command_name.pop_back();
  if (name.size() <= kCommandNameLength && command_name == name) return true;
  std::string arguments = ReadWhole(process_dir + "/cmdline");
  std::string program = arguments.substr(0, arguments.find('\0'));
  return !program.empty() && BaseName(program) == name;
}

// The target of a /proc link (the program, the working directory); empty when it cannot be read.
std::string LinkTarget(const std::string& link) {
  char target[4096];
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  return length <= 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

// The board root a process was started with, as the board layer resolves it: a relative one names
// a folder of the process's working directory. Empty when its environment holds none.
std::string RootInEnvironment(const std::string& process_dir) {
  const std::string environment = ReadWhole(process_dir + "/environ");
  const std::string key = "BOARD_ROOT=";
  for (size_t start = 0; start < environment.size();) {
    size_t end = environment.find('\0', start);
    if (end == std::string::npos) end = environment.size();
    if (environment.compare(start, key.size(), key) == 0) {
      std::string value = environment.substr(start + key.size(), end - start - key.size());
      if (!value.empty() && value[0] != '/') value = AbsoluteRoot(value, LinkTarget(process_dir + "/cwd"));
      while (value.size() > 1 && value.back() == '/') value.pop_back();
      return value;
    }
    start = end + 1;
  }
  return {};
}

bool BelongsToRoot(const std::string& process_dir, const std::string& root) {
  if (RootInEnvironment(process_dir) == root) return true;
  const std::string program = LinkTarget(process_dir + "/exe");
  if (program.empty()) return false;
  std::string prefix = root.back() == '/' ? root : root + "/";
  return program.rfind(prefix, 0) == 0;
}

// The folders of a process's threads under its /proc folder.
std::vector<std::string> ThreadDirs(const std::string& process_dir) {
  std::vector<std::string> dirs;
  DIR* threads = opendir((process_dir + "/task").c_str());
  if (threads == nullptr) return dirs;
  while (dirent* entry = readdir(threads)) {
    if (entry->d_name[0] != '.') dirs.push_back(process_dir + "/task/" + entry->d_name);
  }
  closedir(threads);
  return dirs;
}

// The fields of a /proc stat file after the command name: state first, then the parent's id.
std::string StatFieldsAfterName(const std::string& dir) {
  const std::string stat = ReadWhole(dir + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 > stat.size() ? std::string() : stat.substr(name_end + 2);
}

// A thread that has ended (zombie or dead) holds nothing any more.
bool ThreadEnded(const std::string& thread_dir) {
  const std::string fields = StatFieldsAfterName(thread_dir);
  return fields.empty() || fields[0] == 'Z' || fields[0] == 'X';
}

// A thread that has let go of its memory (it is ending) shows no program: the kernel has none to
// show. Other reasons for an unreadable program (another user's process) do not count.
bool ThreadMemoryReleased(const std::string& thread_dir) {
  char target[1];
  return readlink((thread_dir + "/exe").c_str(), target, sizeof target) < 0 && errno == ENOENT;
}

// A process being torn down after a kill has let go of its memory in every thread, so neither its
// environment nor its program shows which root it belongs to, while a thread still finishing its
// exit may hold its descriptors (a listening port) for a long time on a loaded machine.
bool BeingTornDown(const std::string& process_dir) {
  const std::vector<std::string> threads = ThreadDirs(process_dir);
  return std::all_of(threads.begin(), threads.end(), ThreadMemoryReleased) &&
         !std::all_of(threads.begin(), threads.end(), ThreadEnded);
}

// The /proc folder of a process's parent; empty when it cannot be read.
std::string ParentDir(const std::string& proc, const std::string& process_dir) {
  const std::string fields = StatFieldsAfterName(process_dir);
  const size_t parent = fields.find(' ');
  if (parent == std::string::npos) return std::string();
  const long parent_pid = std::strtol(fields.c_str() + parent + 1, nullptr, 10);
  return parent_pid > 0 ? proc + "/" + std::to_string(parent_pid) : std::string();
}

// A process whose first thread has ended while others still run shows an empty environment and no
// program there: its other threads tell. One that no thread can tell about any more, being torn
// down, belongs to its parent's root, whose environment it was started with.
bool ProcessBelongsToRoot(const std::string& proc, const std::string& process_dir, const std::string& root) {
  if (BelongsToRoot(process_dir, root)) return true;
  for (const std::string& thread_dir : ThreadDirs(process_dir)) {
    if (BelongsToRoot(thread_dir, root)) return true;
  }
  if (!BeingTornDown(process_dir)) return false;
  const std::string parent_dir = ParentDir(proc, process_dir);
  return !parent_dir.empty() && BelongsToRoot(parent_dir, root);
}

}  // namespace

std::vector<int> BoardProcessesNamed(const std::string& name, const std::string& given_root, const std::string& proc) {
  std::vector<int> found;
  std::string root = given_root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (name.empty() || root.empty()) return found;
  DIR* processes = opendir(proc.c_str());
  if (processes == nullptr) return found;
  const int self = static_cast<int>(getpid());
  while (dirent* entry = readdir(processes)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    std::string dir = proc + "/" + entry->d_name;
    if (NameMatches(dir, name) && ProcessBelongsToRoot(proc, dir, root)) found.push_back(static_cast<int>(pid));
  }
  closedir(processes);
  return found;
}

int RunBoardKill(const std::vector<std::string>& words, const std::string& root) {
  if (words.empty()) return kCommandRefused;
  int signal_number = SIGTERM;
  std::vector<std::string> names;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-s" || word == "--signal") {
      if (++i == words.size() || (signal_number = ParseSignal(words[i])) == kNoSignal) return kCommandRefused;
    } else if (word.size() > 1 && word[0] == '-') {
      if ((signal_number = ParseSignal(word.substr(1))) == kNoSignal) return kCommandRefused;
    } else {
      names.push_back(word);
    }
  }
  bool is_pkill = BaseName(words[0]) == "pkill";
  if (names.empty() || (is_pkill && names.size() != 1)) return kCommandRefused;

  bool every_name_signalled = true;
  for (const std::string& name : names) {
    bool signalled = false;
    for (int pid : BoardProcessesNamed(name, root)) {
      if (kill(pid, signal_number) == 0) signalled = true;
    }
    if (!signalled && !is_pkill) std::fprintf(stderr, "%s: no process found\n", name.c_str());
    every_name_signalled = every_name_signalled && signalled;
  }
  return every_name_signalled ? 0 : kNoProcessFoundStatus;
}

}  // namespace board
