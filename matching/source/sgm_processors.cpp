// The processors of the process: the set it was started on and its cpuset allows, not one thread's pin.
#include "sgm_processors.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace {

// What /proc/self/cgroup lists the process's cgroups in; where the cgroup hierarchies that hold a cpuset are
// mounted, and each one's file of the processors a cgroup's tasks may use: the unified hierarchy (cgroup v2) and
// the cpuset hierarchy of cgroup v1.
constexpr const char* kCgroupList = "/proc/self/cgroup";
constexpr const char* kUnifiedRoot = "/sys/fs/cgroup";
constexpr const char* kUnifiedProcessorsFile = "cpuset.cpus.effective";
constexpr const char* kCpusetRoot = "/sys/fs/cgroup/cpuset";
constexpr const char* kCpusetProcessorsFile = "cpuset.effective_cpus";

// The affinity mask the process started with: the loading thread's when the library is loaded (for a library the
// program links, its main thread's before main runs), and the forking thread's in a child of fork, which is the
// mask the child starts on, as a program that `taskset` runs does. A thread pinned later leaves it as it is.
cpu_set_t g_started_set;

void RecordStartedSet() {
  if (sched_getaffinity(0, sizeof(g_started_set), &g_started_set) != 0) CPU_ZERO(&g_started_set);
}

std::atomic<unsigned long> g_forks{0};

// In the child, before fork returns there: only what is safe in a signal handler.
void InForkedChild() {
  RecordStartedSet();
  g_forks.fetch_add(1, std::memory_order_relaxed);
}

struct StartedSetRecorder {
  StartedSetRecorder() {
    RecordStartedSet();
    pthread_atfork(nullptr, nullptr, InForkedChild);
  }
} g_started_set_recorder;

// The affinity mask of `thread` (0: the calling one); false where it cannot be read or is empty.
bool AffinityOf(pid_t thread, cpu_set_t* set) {
  CPU_ZERO(set);
  return sched_getaffinity(thread, sizeof(*set), set) == 0 && CPU_COUNT(set) > 0;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The processors the cgroup `path` of the hierarchy mounted at `root` may use, from its `file`; where it has none,
// its nearest ancestor's (a cgroup v2 whose parent does not give it the cpuset controller has no such file, and a
// container that mounts only its own cgroup sees it at the root rather than at `path`). Empty where none is found.
std::vector<int> CgroupProcessors(const std::string& root, std::string path, const char* file) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (;;) {
    const std::vector<int> processors = sgm_parse_processor_list(FileText(root + path + "/" + file));
    if (!processors.empty() || path.empty()) return processors;
    const size_t parent_end = path.rfind('/');
    path.erase(parent_end == std::string::npos ? 0 : parent_end);
  }
}

// The processors the process's cpuset lets it use now, from the cgroup /proc/self/cgroup names for it (the v1 cpuset
// hierarchy's where there is one, else the unified one's); empty where none can be read.
std::vector<int> CpusetProcessors() {
  std::ifstream list(kCgroupList);
  std::optional<std::string> cpuset_path, unified_path;
  std::string line;
  while (std::getline(list, line)) {
    // hierarchy-id:controllers:path, the unified hierarchy with id 0 and no controllers.
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    if (controllers.find(",cpuset,") != std::string::npos) cpuset_path = line.substr(second + 1);
    if (controllers == ",," && line.compare(0, first, "0") == 0) unified_path = line.substr(second + 1);
  }
  if (cpuset_path) return CgroupProcessors(kCpusetRoot, *cpuset_path, kCpusetProcessorsFile);
  if (unified_path) return CgroupProcessors(kUnifiedRoot, *unified_path, kUnifiedProcessorsFile);
  return {};
}

}  // namespace

std::vector<int> sgm_parse_processor_list(const std::string& text) {
  const char* position = text.data();
  const char* end = text.data() + text.size();
  if (position != end && end[-1] == '\n') --end;
  if (position == end) return {};
  std::vector<int> processors;
  for (;;) {
    int first = 0;
    auto [next, error] = std::from_chars(position, end, first);
    if (error != std::errc()) return {};
    int last = first;
    if (next != end && *next == '-') {
      const auto range_end = std::from_chars(next + 1, end, last);
      if (range_end.ec != std::errc()) return {};
      next = range_end.ptr;
    }
    if (first < 0 || last < first || last >= CPU_SETSIZE) return {};
    for (int processor = first; processor <= last; ++processor) processors.push_back(processor);
    if (next == end) break;
    if (*next != ',') return {};
    position = next + 1;
  }
  std::sort(processors.begin(), processors.end());
  processors.erase(std::unique(processors.begin(), processors.end()), processors.end());
  return processors;
}

unsigned long sgm_forks_since_load() { return g_forks.load(std::memory_order_relaxed); }

std::vector<int> sgm_process_processors() {
  cpu_set_t set = g_started_set;
  cpu_set_t main_thread;
  // The main thread's id is the process's.
  if (AffinityOf(getpid(), &main_thread)) CPU_OR(&set, &set, &main_thread);
  if (CPU_COUNT(&set) == 0) AffinityOf(0, &set);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  for (const int processor : CpusetProcessors()) CPU_SET(processor, &allowed);
  CPU_AND(&allowed, &allowed, &set);
  // A cpuset that shares no processor with the masks is not what the kernel schedules by: the masks stand.
  if (CPU_COUNT(&allowed) > 0) set = allowed;
  std::vector<int> processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
  if (processors.empty()) {
    const int count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int cpu = 0; cpu < count; ++cpu) processors.push_back(cpu);
  }
  return processors;
}
