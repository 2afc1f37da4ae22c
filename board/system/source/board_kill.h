// System commands: kill by name, reaching only the processes of one board root's run.
#pragma once

#include <string>
#include <vector>

namespace board {

// The processes named `name` (their command name or their program's file name) that belong to
// the board root: BOARD_ROOT=<root> in their environment (a relative one names a folder of their
// working directory), or their program file under the root, as seen by any of their threads that
// has not ended. A process being torn down, which no thread shows that for any more, belongs to its
// parent's root until its last thread has ended (it may hold its ports till then). This process is
// never among them. `proc` is where the processes are listed (another folder laid out the same way
// in tests).
std::vector<int> BoardProcessesNamed(const std::string& name, const std::string& root,
                                     const std::string& proc = "/proc");

// Carries out a whole "killall [-SIGNAL | -s SIGNAL] NAME..." or "pkill [-SIGNAL] NAME" command
// for the board root, with the wait status that command would give: 0 when every name reached a
// process, exit status 1 when one did not (signal 0 only asks whether each name has a process). Anything else it cannot read is kCommandRefused.
int RunBoardKill(const std::vector<std::string>& words, const std::string& root);

}  // namespace board
