#include "trust/fetch_pace.h"

#include <algorithm>

namespace tolvane {

std::size_t documents_at_once(std::size_t documents, std::uint64_t open_file_limit) {
  // A document in flight holds one descriptor, its connection: the store's address is looked up
  // once, before more than one starts. A quarter of the limit, and at least 64 descriptors, stay
  // for the rest of the program; a batch that still runs short waits for its own answers.
  constexpr std::uint64_t kReserve = 64;
  constexpr std::uint64_t kMostAtOnce = 256;
  const std::uint64_t reserve = std::max(kReserve, open_file_limit / 4);
  const std::uint64_t room = open_file_limit > reserve ? open_file_limit - reserve : 1;
  const std::uint64_t most = std::clamp<std::uint64_t>(room, 1, kMostAtOnce);
  return static_cast<std::size_t>(std::min<std::uint64_t>(most, documents));
}

std::size_t documents_to_add(std::size_t in_flight, std::size_t waiting, std::size_t most,
                             std::size_t answered_in_tick) {
  // Answers that come two a tick for each request keep this computer busy; slower ones say the
  // server's latency sets the pace, and more requests at once help.
  if (waiting == 0 || in_flight >= most || (in_flight > 0 && answered_in_tick >= 2 * in_flight)) {
    return 0;
  }
  // Four times as many each tick: a slow server has every request it may get within a few ticks.
  return std::min({std::max<std::size_t>(3 * in_flight, 1), most - in_flight, waiting});
}

}  // namespace tolvane
