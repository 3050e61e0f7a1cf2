#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace tolvane {

struct ProcessLink {
  pid_t pid = 0;
  pid_t parent = 0;
};

// The processes in `table` that descend from `root`, children before their own children.
std::vector<pid_t> descendants_of(pid_t root, const std::vector<ProcessLink>& table);

// Reads `ps -A -o pid= -o ppid=` output; lines that are not two numbers are skipped.
std::vector<ProcessLink> parse_process_table(std::string_view text);

// Kills the process, its process group and every process still descending from it, those that
// started a group or a session of their own included: all are stopped first, so none can start
// another while the rest are looked for. The caller still reaps its own child.
void kill_process_tree(pid_t root);

}  // namespace tolvane
