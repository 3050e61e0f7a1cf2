#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// How many documents one batch keeps in flight at most, given how many it fetches and the
// process's limit of open files.
std::size_t documents_at_once(std::size_t documents, std::uint64_t open_file_limit);

// How many more documents a batch starts after a tick in which answered_in_tick of those in
// flight were answered, with waiting documents not yet started and at most `most` in flight:
// none while the answers come two a tick for each in flight, else three for each in flight.
std::size_t documents_to_add(std::size_t in_flight, std::size_t waiting, std::size_t most,
                             std::size_t answered_in_tick);

}  // namespace tolvane
