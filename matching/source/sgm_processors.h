// The processors this process was given, which the matcher's threads count and stay within.
#pragma once

#include <string>
#include <vector>

// The processors the process may run on, ascending, read now: its processor set (what `taskset` or a cpuset gave
// it), not the pin of any one of its threads, so a main thread pinned to one processor before the matcher starts
// still counts them all. That is the affinity mask the process started with (the loading thread's when the
// library was loaded, the forking thread's in a child of fork), with its main thread's mask now (a set widened
// since), kept within the processors its cgroup's cpuset lets it use now (a cpuset narrowed since). The calling
// thread's own mask where none of these can be read. Never empty.
std::vector<int> sgm_process_processors();

// How many forks this process is down from the one that loaded the library: 0 there, 1 in a child of it. What the
// threads of a parent left behind is theirs: a child that finds this changed makes its own.
unsigned long sgm_forks_since_load();

// The processors of a list in the kernel's format ("0-3,8,10-11", a line end allowed), ascending; empty where the
// text is not such a list or names a processor a cpu_set_t cannot hold.
std::vector<int> sgm_parse_processor_list(const std::string& text);
