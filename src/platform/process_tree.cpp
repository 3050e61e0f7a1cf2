#include "platform/process_tree.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "platform/spawn.h"

namespace tolvane {

namespace {

// ps is POSIX and the same on macOS and Linux; neither system offers a portable call that lists
// another session's processes.
constexpr const char* kPs = "/bin/ps";
constexpr int kRounds = 4;

bool read_number(std::string_view& line, pid_t& value) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc() || value <= 0) return false;
  line.remove_prefix(static_cast<std::size_t>(end - line.data()));
  return true;
}

std::vector<ProcessLink> process_table() {
  ChildRequest request{.program = kPs, .args = {"-A", "-o", "pid=", "-o", "ppid="}};
  request.deadline = std::chrono::seconds(5);
  request.end_whole_tree = false;
  const auto end = run_child(request);
  if (!end || !end->exited_zero()) return {};
  return parse_process_table(end->out);
}

}  // namespace

std::vector<ProcessLink> parse_process_table(std::string_view text) {
  std::vector<ProcessLink> table;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ProcessLink link;
    if (read_number(line, link.pid) && read_number(line, link.parent) &&
        line.find_first_not_of(" \t\r") == std::string_view::npos) {
      table.push_back(link);
    }
  }
  return table;
}

std::vector<pid_t> descendants_of(pid_t root, const std::vector<ProcessLink>& table) {
  std::vector<pid_t> found;
  std::set<pid_t> seen{root};
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    std::vector<pid_t> next;
    for (const ProcessLink& link : table) {
      if (std::find(parents.begin(), parents.end(), link.parent) == parents.end()) continue;
      // A table read while processes come and go could hold a loop; each is taken once.
      if (!seen.insert(link.pid).second) continue;
      found.push_back(link.pid);
      next.push_back(link.pid);
    }
    parents = std::move(next);
  }
  return found;
}

void kill_process_tree(pid_t root) {
  (void)::kill(-root, SIGSTOP);
  (void)::kill(root, SIGSTOP);
  std::set<pid_t> stopped;
  for (int round = 0; round < kRounds; ++round) {
    bool more = false;
    for (const pid_t pid : descendants_of(root, process_table())) {
      if (!stopped.insert(pid).second) continue;
      (void)::kill(pid, SIGSTOP);
      more = true;
    }
    if (!more) break;
  }
  for (const pid_t pid : stopped) (void)::kill(pid, SIGKILL);
  (void)::kill(-root, SIGKILL);
  (void)::kill(root, SIGKILL);
}

}  // namespace tolvane
